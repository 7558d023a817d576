/*
 * Decides which tags may enter a MetaRecord and in what form. A constant table has one row per
 * directory and tag; meta_tag_rule finds the row, meta_rule_accepts holds a type and count against
 * it, and meta_keep runs both before it passes the value to meta_add. meta_keep also raises the
 * record's exif_version_needed, so that after the last tag it covers the newest one kept through
 * it. The table is read-only, and the record is the one thing changed here.
 */
#include "meta/meta_tags.h"

#include "core/meta_record.h"
#include "tiff/tiff_tags.h"
#include "tiff/tiff_tags.h"

namespace {

// Each constant is the bit of one TIFF type number: BYTE 1, ASCII 2, SHORT 3, LONG 4, RATIONAL 5,
// UNDEFINED 7, SRATIONAL 10. They can be combined, so S | L is 8 + 16 = 24 and admits both integer
// widths.
enum : uint16_t {
    B = 1 << 1, A = 1 << 2, S = 1 << 3, L = 1 << 4, R = 1 << 5, U = 1 << 7, SR = 1 << 10,
};

// Columns are directory, tag, allowed types, required count and lowest ExifVersion, with 0 in the
// last two for no demand. Counts are in elements, not bytes, and for text they include the
// terminating zero: a one-letter GPS reference has 2, the date stamp "YYYY:MM:DD" has 11. A tag
// without a row cannot be added through meta_keep, so carrying a new one starts with a row here.
const MetaTagRule kRules[] = {
    // IFD0 text. Make and Model as the camera wrote them: readers decode
    // maker notes by them.
    {META_IFD0, TAG_ImageDescription, A, 0, 0},
    {META_IFD0, TAG_Make, A, 0, 0},
    {META_IFD0, TAG_Model, A, 0, 0},
    {META_IFD0, TAG_DateTime, A, 0, 0},
    {META_IFD0, TAG_Artist, A, 0, 0},
    {META_IFD0, TAG_Copyright, A, 0, 0},

    // EXIF 2.32.
    {META_EXIF, TAG_ExposureTime, R, 1, 0},
    {META_EXIF, TAG_FNumber, R, 1, 0},
    {META_EXIF, TAG_ExposureProgram, S, 1, 0},
    {META_EXIF, TAG_SpectralSensitivity, A, 0, 0},
    {META_EXIF, TAG_PhotographicSensitivity, S, 0, 0},
    {META_EXIF, TAG_OECF, U, 0, 0},
    {META_EXIF, TAG_SensitivityType, S, 1, 230},
    {META_EXIF, TAG_StandardOutputSensitivity, L, 1, 230},
    {META_EXIF, TAG_RecommendedExposureIndex, L, 1, 230},
    {META_EXIF, TAG_ISOSpeed, L, 1, 230},
    {META_EXIF, TAG_ISOSpeedLatitudeyyy, L, 1, 230},
    {META_EXIF, TAG_ISOSpeedLatitudezzz, L, 1, 230},
    {META_EXIF, TAG_ExifVersion, U, 4, 0},
    {META_EXIF, TAG_DateTimeOriginal, A, 0, 0},
    {META_EXIF, TAG_DateTimeDigitized, A, 0, 0},
    {META_EXIF, TAG_OffsetTime, A, 0, 231},
    {META_EXIF, TAG_OffsetTimeOriginal, A, 0, 231},
    {META_EXIF, TAG_OffsetTimeDigitized, A, 0, 231},
    {META_EXIF, TAG_ComponentsConfiguration, U, 4, 0},
    {META_EXIF, TAG_CompressedBitsPerPixel, R, 1, 0},
    {META_EXIF, TAG_ShutterSpeedValue, SR, 1, 0},
    {META_EXIF, TAG_ApertureValue, R, 1, 0},
    {META_EXIF, TAG_BrightnessValue, SR, 1, 0},
    {META_EXIF, TAG_ExposureBiasValue, SR, 1, 0},
    {META_EXIF, TAG_MaxApertureValue, R, 1, 0},
    {META_EXIF, TAG_SubjectDistance, R, 1, 0},
    {META_EXIF, TAG_MeteringMode, S, 1, 0},
    {META_EXIF, TAG_LightSource, S, 1, 0},
    {META_EXIF, TAG_Flash, S, 1, 0},
    {META_EXIF, TAG_FocalLength, R, 1, 0},
    {META_EXIF, TAG_SubjectArea, S, 0, 0},
    {META_EXIF, TAG_UserComment, U, 0, 0},
    {META_EXIF, TAG_SubSecTime, A, 0, 0},
    {META_EXIF, TAG_SubSecTimeOriginal, A, 0, 0},
    {META_EXIF, TAG_SubSecTimeDigitized, A, 0, 0},
    {META_EXIF, TAG_Temperature, SR, 1, 231},
    {META_EXIF, TAG_Humidity, R, 1, 231},
    {META_EXIF, TAG_Pressure, R, 1, 231},
    {META_EXIF, TAG_WaterDepth, SR, 1, 231},
    {META_EXIF, TAG_Acceleration, R, 1, 231},
    {META_EXIF, TAG_CameraElevationAngle, SR, 1, 231},
    {META_EXIF, TAG_FlashpixVersion, U, 4, 0},
    {META_EXIF, TAG_ColorSpace, S, 1, 0},
    {META_EXIF, TAG_PixelXDimension, S | L, 1, 0},
    {META_EXIF, TAG_PixelYDimension, S | L, 1, 0},
    {META_EXIF, TAG_RelatedSoundFile, A, 0, 0},
    {META_EXIF, TAG_FlashEnergy, R, 1, 0},
    {META_EXIF, TAG_SpatialFrequencyResponse, U, 0, 0},
    {META_EXIF, TAG_FocalPlaneXResolution, R, 1, 0},
    {META_EXIF, TAG_FocalPlaneYResolution, R, 1, 0},
    {META_EXIF, TAG_FocalPlaneResolutionUnit, S, 1, 0},
    {META_EXIF, TAG_SubjectLocation, S, 2, 0},
    {META_EXIF, TAG_ExposureIndex, R, 1, 0},
    {META_EXIF, TAG_SensingMethod, S, 1, 0},
    {META_EXIF, TAG_FileSource, U, 1, 0},
    {META_EXIF, TAG_SceneType, U, 1, 0},
    {META_EXIF, TAG_ExifCFAPattern, U, 0, 0},
    {META_EXIF, TAG_CustomRendered, S, 1, 0},
    {META_EXIF, TAG_ExposureMode, S, 1, 0},
    {META_EXIF, TAG_WhiteBalance, S, 1, 0},
    {META_EXIF, TAG_DigitalZoomRatio, R, 1, 0},
    {META_EXIF, TAG_FocalLengthIn35mmFilm, S, 1, 0},
    {META_EXIF, TAG_SceneCaptureType, S, 1, 0},
    {META_EXIF, TAG_GainControl, S, 1, 0},
    {META_EXIF, TAG_Contrast, S, 1, 0},
    {META_EXIF, TAG_Saturation, S, 1, 0},
    {META_EXIF, TAG_Sharpness, S, 1, 0},
    {META_EXIF, TAG_DeviceSettingDescription, U, 0, 0},
    {META_EXIF, TAG_SubjectDistanceRange, S, 1, 0},
    {META_EXIF, TAG_ImageUniqueID, A, 0, 0},
    {META_EXIF, TAG_CameraOwnerName, A, 0, 230},
    {META_EXIF, TAG_BodySerialNumber, A, 0, 230},
    {META_EXIF, TAG_LensSpecification, R, 4, 230},
    {META_EXIF, TAG_LensMake, A, 0, 230},
    {META_EXIF, TAG_LensModel, A, 0, 230},
    {META_EXIF, TAG_LensSerialNumber, A, 0, 230},
    {META_EXIF, TAG_CompositeImage, S, 1, 232},
    {META_EXIF, TAG_SourceImageNumberOfCompositeImage, S, 2, 232},
    {META_EXIF, TAG_SourceExposureTimesOfCompositeImage, U, 0, 232},
    {META_EXIF, TAG_Gamma, R, 1, 221},

    // GPS 2.3.
    {META_GPS, TAG_GPSVersionID, B, 4, 0},
    {META_GPS, TAG_GPSLatitudeRef, A, 2, 0},
    {META_GPS, TAG_GPSLatitude, R, 3, 0},
    {META_GPS, TAG_GPSLongitudeRef, A, 2, 0},
    {META_GPS, TAG_GPSLongitude, R, 3, 0},
    {META_GPS, TAG_GPSAltitudeRef, B, 1, 0},
    {META_GPS, TAG_GPSAltitude, R, 1, 0},
    {META_GPS, TAG_GPSTimeStamp, R, 3, 0},
    {META_GPS, TAG_GPSSatellites, A, 0, 0},
    {META_GPS, TAG_GPSStatus, A, 2, 0},
    {META_GPS, TAG_GPSMeasureMode, A, 2, 0},
    {META_GPS, TAG_GPSDOP, R, 1, 0},
    {META_GPS, TAG_GPSSpeedRef, A, 2, 0},
    {META_GPS, TAG_GPSSpeed, R, 1, 0},
    {META_GPS, TAG_GPSTrackRef, A, 2, 0},
    {META_GPS, TAG_GPSTrack, R, 1, 0},
    {META_GPS, TAG_GPSImgDirectionRef, A, 2, 0},
    {META_GPS, TAG_GPSImgDirection, R, 1, 0},
    {META_GPS, TAG_GPSMapDatum, A, 0, 0},
    {META_GPS, TAG_GPSDestLatitudeRef, A, 2, 0},
    {META_GPS, TAG_GPSDestLatitude, R, 3, 0},
    {META_GPS, TAG_GPSDestLongitudeRef, A, 2, 0},
    {META_GPS, TAG_GPSDestLongitude, R, 3, 0},
    {META_GPS, TAG_GPSDestBearingRef, A, 2, 0},
    {META_GPS, TAG_GPSDestBearing, R, 1, 0},
    {META_GPS, TAG_GPSDestDistanceRef, A, 2, 0},
    {META_GPS, TAG_GPSDestDistance, R, 1, 0},
    {META_GPS, TAG_GPSProcessingMethod, U, 0, 0},
    {META_GPS, TAG_GPSAreaInformation, U, 0, 0},
    {META_GPS, TAG_GPSDateStamp, A, 11, 0},
    {META_GPS, TAG_GPSDifferential, S, 1, 0},
    {META_GPS, TAG_GPSHPositioningError, R, 1, 0},

    // Interoperability.
    {META_INTEROP, TAG_InteroperabilityIndex, A, 0, 0},
    {META_INTEROP, TAG_InteroperabilityVersion, U, 4, 0},
    {META_INTEROP, TAG_RelatedImageFileFormat, A, 0, 0},
    {META_INTEROP, TAG_RelatedImageWidth, S | L, 1, 0},
    {META_INTEROP, TAG_RelatedImageLength, S | L, 1, 0},
};

}  // namespace

// Searches the rows in order and returns the first match, so a second row for the same directory
// and tag would have no effect. The directory is part of the key because tag numbers are reused
// between directories: 1 is a latitude reference in GPS and an index in Interoperability. The
// pointer leads into the static table, stays valid for the whole run and must not be freed.
const MetaTagRule *meta_tag_rule(int dir, uint16_t tag) {
    for (const MetaTagRule &r : kRules)
        if (r.dir == dir && r.tag == tag) return &r;
    return nullptr;
}

// Takes the result of meta_tag_rule directly, null included, which counts as a refusal.
bool meta_rule_accepts(const MetaTagRule *rule, uint32_t type, uint32_t count) {
    // The order matters: null is ruled out before types is read, and a type above 15 before the
    // shift, which would be undefined from 32 on. With S | L = 24, type 4 tests 24 & 16 and
    // passes, type 5 tests 24 & 32 and fails. A count of 0 is refused even where the rule leaves
    // the count open.
    if (!rule || type > 15 || !(rule->types & (1u << type)) || count == 0) return false;
    return rule->count == 0 || rule->count == count;
}

// Checks type and count but does not compare length with them, so the caller has to pass a length
// that fits: 4 rationals are 32 bytes.
int meta_keep(MetaRecord *rec, int dir, int origin, uint16_t tag, uint16_t type, uint32_t count,
              const uint8_t *value, uint32_t length) {
    const MetaTagRule *rule = meta_tag_rule(dir, tag);
    if (!meta_rule_accepts(rule, type, count)) return -1;
    // The version is raised after this succeeds, so a refused tag does not demand a newer
    // ExifVersion. The rule cannot be null from here on.
    if (meta_add(rec, dir, origin, tag, type, count, value, length) != 0) return -1;
    // The version can only rise: after a tag of 231, one of 221 or 0 leaves it at 231.
    if (rule->version > rec->exif_version_needed) rec->exif_version_needed = rule->version;
    return 0;
}
