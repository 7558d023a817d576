/*
 * Carries the source's metadata record into the directories of the DNG. Each public function
 * filters the record's tags by directory, checks selected ones with well_formed, and writes them
 * through add, which replaces an entry already there. The writer's own values must therefore be in
 * the directory first, so that a rejected source value leaves them standing.
 */
#include "dng/compose_meta.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/meta_record.h"
#include "core/version.h"
#include "protocol/own_mark.h"
#include "tiff/tiff_tags.h"

namespace {

const char kSoftware[] = KALVENOR_SOFTWARE_MARK KALVENOR_VERSION;

// Adds or replaces; a new tag that finds the directory full is left out.
int add(TiffDir *d, uint16_t tag, uint16_t type, uint32_t count, const uint8_t *value) {
    bool present = false;
    for (int i = 0; i < d->count && !present; i++) present = d->entries[i].tag == tag;
    // Only a new tag is dropped here; replacing an entry needs no extra room, so it goes ahead
    // even in a full directory.
    if (!present && d->count >= TIFF_DIR_MAX_ENTRIES) return 0;
    return tiff_dir_add_raw(d, tag, type, (int32_t)count, value) == 0 ? 0 : -1;
}

int add_tag(TiffDir *d, const MetaRecord *rec, const MetaTag &t) {
    return add(d, t.tag, t.type, t.count, meta_value(rec, &t));
}

// Numerator and denominator are both tested, so 0/1 and 1/0 fail alike.
bool positive_rational(const uint8_t *v) { return be_get32(v) > 0 && be_get32(v + 4) > 0; }

// Some character other than blanks before the first zero.
bool has_text(const uint8_t *v, uint32_t length) {
    for (uint32_t i = 0; i < length && v[i]; i++)
        if (v[i] != ' ') return true;
    return false;
}

// A source value fit to replace what the writer computed for the same tag.
bool well_formed(const MetaRecord *rec, const MetaTag &t) {
    const uint8_t *v = meta_value(rec, &t);
    switch (t.tag) {
    case TAG_ExposureTime: case TAG_FNumber: case TAG_FocalLength: return t.type == 5 && positive_rational(v);
    // Testing both bytes of the first SHORT finds a non-zero value whatever the byte order.
    case TAG_PhotographicSensitivity: return t.type == 3 && t.count >= 1 && (v[0] | v[1]) != 0;
    case TAG_ExifVersion:
        for (int k = 0; k < 4; k++)
            if (v[k] < '0' || v[k] > '9') return false;
        return t.count == 4;
    case TAG_DateTime: case TAG_DateTimeOriginal: return t.type == 2 && compose_meta_date_ok(v, t.length);
    case TAG_Make: case TAG_Model: return t.type == 2 && has_text(v, t.length);
    default: return true;
    }
}

// The four ASCII digits as one number, "0230" giving 230, or -1 for an entry of another form,
// which then ranks below any needed version.
int version_number(const TiffEntry &e) {
    if (e.type != 7 || e.count != 4) return -1;
    int n = 0;
    for (int k = 0; k < 4; k++) {
        if (e.data[k] < '0' || e.data[k] > '9') return -1;
        n = n * 10 + (e.data[k] - '0');
    }
    return n;
}

int raise_exif_version(const MetaRecord *rec, TiffDir *d) {
    int needed = rec->exif_version_needed;
    // The upper limit keeps the text at exactly four digits.
    if (needed <= 0 || needed > 9999) return 0;
    for (int i = 0; i < d->count; i++) {
        if (d->entries[i].tag != TAG_ExifVersion) continue;
        if (version_number(d->entries[i]) >= needed) return 0;
        break;
    }
    // Four digits and snprintf's zero; the entry takes only the digits.
    char digits[5];
    snprintf(digits, sizeof digits, "%04d", needed);
    return add(d, TAG_ExifVersion, 7, 4, reinterpret_cast<const uint8_t *>(digits));
}

int add_directory(const MetaRecord *rec, int dir, TiffDir *d) {
    if (!rec) return 0;
    for (int i = 0; i < rec->tag_count; i++) {
        const MetaTag &t = rec->tags[i];
        // A malformed value is skipped without an error; only a failed addition stops the loop.
        if (t.dir == dir && well_formed(rec, t) && add_tag(d, rec, t) != 0) return -1;
    }
    return 0;
}

}  // namespace

bool compose_meta_date_ok(const uint8_t *text, uint32_t length) {
    static const char shape[] = "dddd:dd:dd dd:dd:dd";
    // 19 characters and the closing zero.
    if (length != 20 || text[19] != 0) return false;
    for (int k = 0; k < 19; k++) {
        bool digit = text[k] >= '0' && text[k] <= '9';
        if (shape[k] == 'd' ? !digit : text[k] != shape[k]) return false;
    }
    auto num = [&](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    int month = num(5), day = num(8), hour = num(11), minute = num(14), second = num(17);
    // Month and day start at 1, so a date filled with zeros is rejected.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 59;
}

int compose_meta_ifd0(const MetaRecord *rec, TiffDir *ifd0) {
    // The count includes the closing zero, which TIFF ASCII values require.
    if (add(ifd0, TAG_Software, 2, sizeof kSoftware, reinterpret_cast<const uint8_t *>(kSoftware)) != 0)
        return -1;
    if (add_directory(rec, META_IFD0, ifd0) != 0) return -1;
    if (rec && rec->private_data &&
        add(ifd0, TAG_DNGPrivateData, 1, rec->private_length, rec->private_data) != 0)
        return -1;
    return 0;
}

int compose_meta_exif(const MetaRecord *rec, TiffDir *exif) {
    if (add_directory(rec, META_EXIF, exif) != 0) return -1;
    // Runs after the copy, so it compares against the source's ExifVersion when that was accepted.
    return rec ? raise_exif_version(rec, exif) : 0;
}

int compose_meta_gps(const MetaRecord *rec, TiffDir *gps) {
    if (add_directory(rec, META_GPS, gps) != 0) return -1;
    // Leaves before the version is added, as GPSVersionID alone would make an empty directory look
    // present.
    if (gps->count == 0) return 0;
    if (!meta_find(rec, META_GPS, TAG_GPSVersionID)) {
        const uint8_t version[4] = {2, meta_find(rec, META_GPS, TAG_GPSHPositioningError) ? (uint8_t)3 : (uint8_t)2,
                                    0, 0};
        if (add(gps, TAG_GPSVersionID, 1, 4, version) != 0) return -1;
    }
    return gps->count;
}

int compose_meta_interop(const MetaRecord *rec, TiffDir *interop) {
    if (add_directory(rec, META_INTEROP, interop) != 0) return -1;
    return interop->count;
}
