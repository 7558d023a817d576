/*
 * Fills the gaps in a MetaRecord from what LibRaw has already parsed. meta_add_parsed takes the
 * text fields first, then the lens specification, the 35 mm focal length and the GPS position, and
 * each step looks into rec before it adds, so the source's own tags must be there already to win.
 * Values are encoded big-endian in local buffers and handed to meta_keep, whose result is ignored:
 * a tag it refuses is simply left out.
 */
#include "meta/meta_parsed.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/meta_record.h"
#include "meta/meta_tags.h"
#include "tiff/tiff_tags.h"

namespace {

// LibRaw's fixed text field without trailing blanks; false when empty,
// LibRaw's "----" placeholder or not plain printable text.
template <size_t N>
bool field_text(const char (&field)[N], char (&out)[N]) {
    // Stopping at N - 1 keeps the read inside a field that has no terminator and leaves room in
    // out for the one written below.
    size_t n = strnlen(field, N - 1);
    while (n > 0 && field[n - 1] == ' ') n--;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)field[i] < 0x20 || (unsigned char)field[i] > 0x7E) return false;
    memcpy(out, field, n);
    out[n] = 0;
    return n > 0 && strncmp(out, "----", 4) != 0;
}

template <size_t N>
void add_text(MetaRecord *rec, int dir, uint16_t tag, const char (&field)[N]) {
    char text[N];
    // A tag already in rec wins, so of two calls for the same tag the second is a fallback.
    if (meta_find(rec, dir, tag) || !field_text(field, text)) return;
    // The count of a TIFF text value includes the terminating zero.
    uint32_t n = (uint32_t)strlen(text) + 1;
    meta_keep(rec, dir, META_FROM_LIBRAW, tag, 2, n, reinterpret_cast<uint8_t *>(text), n);
}

// LibRaw prints the 32-bit serial numbers of Canon and Nikon notes as signed
// integers; one above 2^31 - 1 comes out negative, and is read back unsigned.
template <size_t N>
void unsigned_serial(char (&text)[N]) {
    if (text[0] != '-' || text[1] == 0) return;
    long long v = 0;
    for (size_t i = 1; text[i]; i++) {
        // At most ten digits are read, so v cannot overflow; any other character leaves the text
        // as it was.
        if (text[i] < '0' || text[i] > '9' || i > 10) return;
        v = v * 10 + (text[i] - '0');
    }
    if (v == 0 || v > 2147483648LL) return;
    // Adds 2^32 back: "-1294967296" becomes "3000000000".
    snprintf(text, N, "%lld", 4294967296LL - v);
}

uint32_t gcd(uint32_t a, uint32_t b) {
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// v as a reduced fraction over den; 0/0 ("unknown") for 0. False when v
// is negative, not a number or too large.
bool rational(double v, uint32_t den, uint8_t *out) {
    // Written as a negated comparison so that NaN fails too.
    if (!(v >= 0) || v * den > 4294967295.0) return false;
    // Rounds to the nearest step of 1/den: 2.8 over 100 gives 280/100, reduced by 20 to 14/5.
    uint32_t num = (uint32_t)std::floor(v * den + 0.5);
    if (num == 0) den = 0;
    uint32_t g = num ? gcd(num, den) : 1;
    be_put32(out, num / g);
    be_put32(out + 4, den / g);
    return true;
}

void add_lens_specification(const LibRaw *p, MetaRecord *rec) {
    if (meta_find(rec, META_EXIF, TAG_LensSpecification)) return;
    const libraw_lensinfo_t &l = p->imgdata.lens;
    double f[4] = {l.MinFocal, l.MaxFocal, l.MaxAp4MinFocal, l.MaxAp4MaxFocal};
    // The maker note's lens replaces all four values together, so focal lengths and apertures of
    // two sources do not mix.
    if (!(f[0] > 0 && f[1] > 0)) {
        const libraw_makernotes_lens_t &m = l.makernotes;
        f[0] = m.MinFocal;
        f[1] = m.MaxFocal;
        f[2] = m.MaxAp4MinFocal;
        f[3] = m.MaxAp4MaxFocal;
    }
    if (!(f[0] > 0 && f[0] <= f[1] && f[1] < 100000)) return;
    uint8_t value[32];
    for (int k = 0; k < 4; k++) {
        // An aperture that is NaN or 1000 and above becomes 0, which rational writes as 0/0; a
        // negative one makes rational fail and drops the whole tag.
        if (k >= 2 && !(f[k] < 1000)) f[k] = 0;
        if (!rational(f[k], 100, value + 8 * k)) return;
    }
    meta_keep(rec, META_EXIF, META_FROM_LIBRAW, TAG_LensSpecification, 5, 4, value, sizeof value);
}

void add_gps(const LibRaw *p, MetaRecord *rec) {
    // A single GPS tag from the source blocks the whole group, so a position is not pieced
    // together from two origins.
    for (int i = 0; i < rec->tag_count; i++)
        if (rec->tags[i].dir == META_GPS) return;
    const libraw_gps_info_t &g = p->imgdata.other.parsed_gps;
    if (!g.gpsparsed || (g.latref != 'N' && g.latref != 'S') ||
        (g.longref != 'E' && g.longref != 'W'))
        return;
    // Both coordinates are converted before the first tag is added, so a bad number leaves no half
    // position in rec.
    uint8_t lat[24], lon[24];
    for (int k = 0; k < 3; k++)
        if (!rational(g.latitude[k], 1000000, lat + 8 * k) ||
            !rational(g.longitude[k], 1000000, lon + 8 * k))
            return;
    static const uint8_t version[4] = {2, 2, 0, 0};
    const char lat_ref[2] = {g.latref, 0}, lon_ref[2] = {g.longref, 0};
    auto text = [](const char *s) { return reinterpret_cast<const uint8_t *>(s); };
    const int origin = META_FROM_LIBRAW;
    meta_keep(rec, META_GPS, origin, TAG_GPSVersionID, 1, 4, version, 4);
    meta_keep(rec, META_GPS, origin, TAG_GPSLatitudeRef, 2, 2, text(lat_ref), 2);
    meta_keep(rec, META_GPS, origin, TAG_GPSLatitude, 5, 3, lat, sizeof lat);
    meta_keep(rec, META_GPS, origin, TAG_GPSLongitudeRef, 2, 2, text(lon_ref), 2);
    meta_keep(rec, META_GPS, origin, TAG_GPSLongitude, 5, 3, lon, sizeof lon);
    uint8_t alt[8];
    if ((g.altref == 0 || g.altref == 1) && g.altitude > 0 && rational(g.altitude, 1000, alt)) {
        uint8_t ref = (uint8_t)g.altref;
        meta_keep(rec, META_GPS, origin, TAG_GPSAltitudeRef, 1, 1, &ref, 1);
        meta_keep(rec, META_GPS, origin, TAG_GPSAltitude, 5, 1, alt, sizeof alt);
    }
    uint8_t stamp[24];
    // Three zeros count as no time at all.
    bool stamp_ok = g.gpstimestamp[0] > 0 || g.gpstimestamp[1] > 0 || g.gpstimestamp[2] > 0;
    for (int k = 0; k < 3 && stamp_ok; k++) stamp_ok = rational(g.gpstimestamp[k], 1000, stamp + 8 * k);
    if (stamp_ok) meta_keep(rec, META_GPS, origin, TAG_GPSTimeStamp, 5, 3, stamp, sizeof stamp);
    if (g.gpsstatus == 'A' || g.gpsstatus == 'V') {
        const char status[2] = {g.gpsstatus, 0};
        meta_keep(rec, META_GPS, origin, TAG_GPSStatus, 2, 2, text(status), 2);
    }
}

}  // namespace

void meta_add_parsed(const LibRaw *processor, MetaRecord *rec) {
    const libraw_data_t &im = processor->imgdata;
    add_text(rec, META_EXIF, TAG_LensMake, im.lens.LensMake);
    add_text(rec, META_EXIF, TAG_LensModel, im.lens.Lens);
    // Takes effect when im.lens.Lens gave no usable text.
    add_text(rec, META_EXIF, TAG_LensModel, im.lens.makernotes.Lens);
    add_text(rec, META_EXIF, TAG_LensSerialNumber, im.lens.LensSerial);
    // A copy, because unsigned_serial edits in place; the forced terminator ends its loop.
    char serial[sizeof im.shootinginfo.BodySerial];
    memcpy(serial, im.shootinginfo.BodySerial, sizeof serial);
    serial[sizeof serial - 1] = 0;
    unsigned_serial(serial);
    add_text(rec, META_EXIF, TAG_BodySerialNumber, serial);
    // LibRaw's artist comes from IFD0 or, failing that, from an owner field.
    if (!meta_find(rec, META_IFD0, TAG_Artist)) add_text(rec, META_EXIF, TAG_CameraOwnerName, im.other.artist);
    add_lens_specification(processor, rec);
    unsigned short f35 = im.lens.FocalLengthIn35mmFormat;
    if (f35 > 0 && !meta_find(rec, META_EXIF, TAG_FocalLengthIn35mmFilm)) {
        // Big-endian SHORT: 50 becomes 00 32.
        uint8_t v[2] = {(uint8_t)(f35 >> 8), (uint8_t)f35};
        meta_keep(rec, META_EXIF, META_FROM_LIBRAW, TAG_FocalLengthIn35mmFilm, 3, 1, v, 2);
    }
    add_gps(processor, rec);
}
