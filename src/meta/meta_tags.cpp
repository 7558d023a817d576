#include "meta/meta_tags.h"

#include "core/meta_record.h"

namespace {

enum : uint16_t {
    B = 1 << 1, A = 1 << 2, S = 1 << 3, L = 1 << 4, R = 1 << 5, U = 1 << 7, SR = 1 << 10,
};

const MetaTagRule kRules[] = {
    // IFD0 text. Make and Model as the camera wrote them: readers decode
    // maker notes by them.
    {META_IFD0, 0x010E, A, 0, 0},    // ImageDescription
    {META_IFD0, 0x010F, A, 0, 0},    // Make
    {META_IFD0, 0x0110, A, 0, 0},    // Model
    {META_IFD0, 0x0132, A, 0, 0},    // DateTime
    {META_IFD0, 0x013B, A, 0, 0},    // Artist
    {META_IFD0, 0x8298, A, 0, 0},    // Copyright

    // EXIF 2.32.
    {META_EXIF, 0x829A, R, 1, 0},    // ExposureTime
    {META_EXIF, 0x829D, R, 1, 0},    // FNumber
    {META_EXIF, 0x8822, S, 1, 0},    // ExposureProgram
    {META_EXIF, 0x8824, A, 0, 0},    // SpectralSensitivity
    {META_EXIF, 0x8827, S, 0, 0},    // PhotographicSensitivity
    {META_EXIF, 0x8828, U, 0, 0},    // OECF
    {META_EXIF, 0x8830, S, 1, 230},  // SensitivityType
    {META_EXIF, 0x8831, L, 1, 230},  // StandardOutputSensitivity
    {META_EXIF, 0x8832, L, 1, 230},  // RecommendedExposureIndex
    {META_EXIF, 0x8833, L, 1, 230},  // ISOSpeed
    {META_EXIF, 0x8834, L, 1, 230},  // ISOSpeedLatitudeyyy
    {META_EXIF, 0x8835, L, 1, 230},  // ISOSpeedLatitudezzz
    {META_EXIF, 0x9000, U, 4, 0},    // ExifVersion
    {META_EXIF, 0x9003, A, 0, 0},    // DateTimeOriginal
    {META_EXIF, 0x9004, A, 0, 0},    // DateTimeDigitized
    {META_EXIF, 0x9010, A, 0, 231},  // OffsetTime
    {META_EXIF, 0x9011, A, 0, 231},  // OffsetTimeOriginal
    {META_EXIF, 0x9012, A, 0, 231},  // OffsetTimeDigitized
    {META_EXIF, 0x9101, U, 4, 0},    // ComponentsConfiguration
    {META_EXIF, 0x9102, R, 1, 0},    // CompressedBitsPerPixel
    {META_EXIF, 0x9201, SR, 1, 0},   // ShutterSpeedValue
    {META_EXIF, 0x9202, R, 1, 0},    // ApertureValue
    {META_EXIF, 0x9203, SR, 1, 0},   // BrightnessValue
    {META_EXIF, 0x9204, SR, 1, 0},   // ExposureBiasValue
    {META_EXIF, 0x9205, R, 1, 0},    // MaxApertureValue
    {META_EXIF, 0x9206, R, 1, 0},    // SubjectDistance
    {META_EXIF, 0x9207, S, 1, 0},    // MeteringMode
    {META_EXIF, 0x9208, S, 1, 0},    // LightSource
    {META_EXIF, 0x9209, S, 1, 0},    // Flash
    {META_EXIF, 0x920A, R, 1, 0},    // FocalLength
    {META_EXIF, 0x9214, S, 0, 0},    // SubjectArea
    {META_EXIF, 0x9286, U, 0, 0},    // UserComment
    {META_EXIF, 0x9290, A, 0, 0},    // SubSecTime
    {META_EXIF, 0x9291, A, 0, 0},    // SubSecTimeOriginal
    {META_EXIF, 0x9292, A, 0, 0},    // SubSecTimeDigitized
    {META_EXIF, 0x9400, SR, 1, 231}, // Temperature
    {META_EXIF, 0x9401, R, 1, 231},  // Humidity
    {META_EXIF, 0x9402, R, 1, 231},  // Pressure
    {META_EXIF, 0x9403, SR, 1, 231}, // WaterDepth
    {META_EXIF, 0x9404, R, 1, 231},  // Acceleration
    {META_EXIF, 0x9405, SR, 1, 231}, // CameraElevationAngle
    {META_EXIF, 0xA000, U, 4, 0},    // FlashpixVersion
    {META_EXIF, 0xA001, S, 1, 0},    // ColorSpace
    {META_EXIF, 0xA002, S | L, 1, 0},  // PixelXDimension
    {META_EXIF, 0xA003, S | L, 1, 0},  // PixelYDimension
    {META_EXIF, 0xA004, A, 0, 0},    // RelatedSoundFile
    {META_EXIF, 0xA20B, R, 1, 0},    // FlashEnergy
    {META_EXIF, 0xA20C, U, 0, 0},    // SpatialFrequencyResponse
    {META_EXIF, 0xA20E, R, 1, 0},    // FocalPlaneXResolution
    {META_EXIF, 0xA20F, R, 1, 0},    // FocalPlaneYResolution
    {META_EXIF, 0xA210, S, 1, 0},    // FocalPlaneResolutionUnit
    {META_EXIF, 0xA214, S, 2, 0},    // SubjectLocation
    {META_EXIF, 0xA215, R, 1, 0},    // ExposureIndex
    {META_EXIF, 0xA217, S, 1, 0},    // SensingMethod
    {META_EXIF, 0xA300, U, 1, 0},    // FileSource
    {META_EXIF, 0xA301, U, 1, 0},    // SceneType
    {META_EXIF, 0xA302, U, 0, 0},    // CFAPattern
    {META_EXIF, 0xA401, S, 1, 0},    // CustomRendered
    {META_EXIF, 0xA402, S, 1, 0},    // ExposureMode
    {META_EXIF, 0xA403, S, 1, 0},    // WhiteBalance
    {META_EXIF, 0xA404, R, 1, 0},    // DigitalZoomRatio
    {META_EXIF, 0xA405, S, 1, 0},    // FocalLengthIn35mmFilm
    {META_EXIF, 0xA406, S, 1, 0},    // SceneCaptureType
    {META_EXIF, 0xA407, S, 1, 0},    // GainControl
    {META_EXIF, 0xA408, S, 1, 0},    // Contrast
    {META_EXIF, 0xA409, S, 1, 0},    // Saturation
    {META_EXIF, 0xA40A, S, 1, 0},    // Sharpness
    {META_EXIF, 0xA40B, U, 0, 0},    // DeviceSettingDescription
    {META_EXIF, 0xA40C, S, 1, 0},    // SubjectDistanceRange
    {META_EXIF, 0xA420, A, 0, 0},    // ImageUniqueID
    {META_EXIF, 0xA430, A, 0, 230},  // CameraOwnerName
    {META_EXIF, 0xA431, A, 0, 230},  // BodySerialNumber
    {META_EXIF, 0xA432, R, 4, 230},  // LensSpecification
    {META_EXIF, 0xA433, A, 0, 230},  // LensMake
    {META_EXIF, 0xA434, A, 0, 230},  // LensModel
    {META_EXIF, 0xA435, A, 0, 230},  // LensSerialNumber
    {META_EXIF, 0xA460, S, 1, 232},  // CompositeImage
    {META_EXIF, 0xA461, S, 2, 232},  // SourceImageNumberOfCompositeImage
    {META_EXIF, 0xA462, U, 0, 232},  // SourceExposureTimesOfCompositeImage
    {META_EXIF, 0xA500, R, 1, 221},  // Gamma

    // GPS 2.3.
    {META_GPS, 0x0000, B, 4, 0},     // GPSVersionID
    {META_GPS, 0x0001, A, 2, 0},     // GPSLatitudeRef
    {META_GPS, 0x0002, R, 3, 0},     // GPSLatitude
    {META_GPS, 0x0003, A, 2, 0},     // GPSLongitudeRef
    {META_GPS, 0x0004, R, 3, 0},     // GPSLongitude
    {META_GPS, 0x0005, B, 1, 0},     // GPSAltitudeRef
    {META_GPS, 0x0006, R, 1, 0},     // GPSAltitude
    {META_GPS, 0x0007, R, 3, 0},     // GPSTimeStamp
    {META_GPS, 0x0008, A, 0, 0},     // GPSSatellites
    {META_GPS, 0x0009, A, 2, 0},     // GPSStatus
    {META_GPS, 0x000A, A, 2, 0},     // GPSMeasureMode
    {META_GPS, 0x000B, R, 1, 0},     // GPSDOP
    {META_GPS, 0x000C, A, 2, 0},     // GPSSpeedRef
    {META_GPS, 0x000D, R, 1, 0},     // GPSSpeed
    {META_GPS, 0x000E, A, 2, 0},     // GPSTrackRef
    {META_GPS, 0x000F, R, 1, 0},     // GPSTrack
    {META_GPS, 0x0010, A, 2, 0},     // GPSImgDirectionRef
    {META_GPS, 0x0011, R, 1, 0},     // GPSImgDirection
    {META_GPS, 0x0012, A, 0, 0},     // GPSMapDatum
    {META_GPS, 0x0013, A, 2, 0},     // GPSDestLatitudeRef
    {META_GPS, 0x0014, R, 3, 0},     // GPSDestLatitude
    {META_GPS, 0x0015, A, 2, 0},     // GPSDestLongitudeRef
    {META_GPS, 0x0016, R, 3, 0},     // GPSDestLongitude
    {META_GPS, 0x0017, A, 2, 0},     // GPSDestBearingRef
    {META_GPS, 0x0018, R, 1, 0},     // GPSDestBearing
    {META_GPS, 0x0019, A, 2, 0},     // GPSDestDistanceRef
    {META_GPS, 0x001A, R, 1, 0},     // GPSDestDistance
    {META_GPS, 0x001B, U, 0, 0},     // GPSProcessingMethod
    {META_GPS, 0x001C, U, 0, 0},     // GPSAreaInformation
    {META_GPS, 0x001D, A, 11, 0},    // GPSDateStamp
    {META_GPS, 0x001E, S, 1, 0},     // GPSDifferential
    {META_GPS, 0x001F, R, 1, 0},     // GPSHPositioningError

    // Interoperability.
    {META_INTEROP, 0x0001, A, 0, 0},      // InteroperabilityIndex
    {META_INTEROP, 0x0002, U, 4, 0},      // InteroperabilityVersion
    {META_INTEROP, 0x1000, A, 0, 0},      // RelatedImageFileFormat
    {META_INTEROP, 0x1001, S | L, 1, 0},  // RelatedImageWidth
    {META_INTEROP, 0x1002, S | L, 1, 0},  // RelatedImageLength
};

}  // namespace

const MetaTagRule *meta_tag_rule(int dir, uint16_t tag) {
    for (const MetaTagRule &r : kRules)
        if (r.dir == dir && r.tag == tag) return &r;
    return nullptr;
}

bool meta_rule_accepts(const MetaTagRule *rule, uint32_t type, uint32_t count) {
    if (!rule || type > 15 || !(rule->types & (1u << type)) || count == 0) return false;
    return rule->count == 0 || rule->count == count;
}

int meta_keep(MetaRecord *rec, int dir, int origin, uint16_t tag, uint16_t type, uint32_t count,
              const uint8_t *value, uint32_t length) {
    const MetaTagRule *rule = meta_tag_rule(dir, tag);
    if (!meta_rule_accepts(rule, type, count)) return -1;
    if (meta_add(rec, dir, origin, tag, type, count, value, length) != 0) return -1;
    if (rule->version > rec->exif_version_needed) rec->exif_version_needed = rule->version;
    return 0;
}
