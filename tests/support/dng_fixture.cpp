/*
 * Builds small DNG files from a FixtureSpec, either as a string or on disk: a TIFF header, IFD0,
 * the EXIF directory, optional GPS and interop directories, then one uncompressed strip of sensor
 * samples. Tag lists are merged with the spec's extras and omissions, encoded into entries in the
 * right byte order, and measured. Only then are the pointers between the parts patched in and the
 * bytes emitted. Both output functions share the same metadata and row code and refuse an
 * inconsistent spec first. The remaining functions supply ready-made specs, some deliberately
 * malformed, and say which sample value belongs at a position.
 */
#include "dng_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Value bytes of one entry, already in the byte order of its directory.
struct Entry {
    uint16_t tag;
    uint16_t type;
    // Written to the directory as it is, even when it disagrees with the size of data.
    uint32_t count;
    std::string data;
    int64_t offset = -1;  // >= 0: written as the value field, data not placed
};

// Appends integers in one byte order. The char casts keep only the low eight bits, so a u16 call
// drops whatever lies above bit 15.
struct Enc {
    bool be;
    void u16(std::string &s, uint32_t v) const {
        if (be) { s += char(v >> 8); s += char(v); }
        else { s += char(v); s += char(v >> 8); }
    }
    void u32(std::string &s, uint32_t v) const {
        if (be) { s += char(v >> 24); s += char(v >> 16); s += char(v >> 8); s += char(v); }
        else { s += char(v); s += char(v >> 8); s += char(v >> 16); s += char(v >> 24); }
    }
    // Overwrites four existing bytes, so the string keeps its length and a layout computed earlier
    // stays valid.
    void put32(std::string &s, size_t at, uint32_t v) const {
        std::string t;
        u32(t, v);
        s.replace(at, 4, t);
    }
};

// Bytes per element of each TIFF field type. Unknown types count as one byte, so the division in
// encode never has a zero divisor.
size_t type_size(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 1;
    }
}

// Raw bytes win over numeric values. An explicit count or offset is carried over without any check
// against the data, which is what lets a spec describe a broken entry.
Entry encode(const Enc &e, const FixtureTag &t) {
    Entry out{t.tag, t.type, 0, {}};
    size_t unit = type_size(t.type);
    if (!t.bytes.empty()) {
        out.data = t.bytes;
    } else {
        // An 8-byte type takes two 32-bit numbers per element: a rational is its numerator
        // followed by its denominator.
        for (uint32_t v : t.values) {
            if (unit == 1) out.data += char(v);
            else if (unit == 2) e.u16(out.data, v);
            else e.u32(out.data, v);
        }
    }
    // Six values of type 5 give 24 bytes, and 24 / 8 makes a count of 3.
    uint32_t derived = (uint32_t)(out.data.size() / unit);
    out.count = t.count >= 0 ? (uint32_t)t.count : derived;
    out.offset = t.offset;
    return out;
}

FixtureTag shorts(uint16_t tag, std::vector<uint32_t> v) { return FixtureTag{tag, 3, std::move(v), {}, -1}; }
FixtureTag longs(uint16_t tag, std::vector<uint32_t> v) { return FixtureTag{tag, 4, std::move(v), {}, -1}; }
FixtureTag bytes_tag(uint16_t tag, uint16_t type, std::string b) { return FixtureTag{tag, type, {}, std::move(b), -1}; }
// The closing NUL belongs to the value and is counted, so "N" is stored with count 2.
FixtureTag ascii(uint16_t tag, const std::string &s) { return bytes_tag(tag, 2, s + std::string(1, '\0')); }

FixtureTag rationals(uint16_t tag, bool is_signed, const std::vector<double> &v, double den) {
    FixtureTag t{tag, uint16_t(is_signed ? 10 : 5), {}, {}, -1};
    for (double x : v) {
        // Rounds to the nearest numerator. Signed -0.5 over 10000 becomes -5000 and is stored as
        // 0xFFFFEC78; an unsigned negative is clamped to 0, because converting a negative double
        // to an unsigned integer is undefined.
        double n = std::floor(x * den + 0.5);
        if (is_signed) t.values.push_back((uint32_t)(int32_t)n);
        else t.values.push_back((uint32_t)std::max(0.0, n));
        t.values.push_back((uint32_t)den);
    }
    return t;
}

// A RATIONAL close to x: 1/N for exposure times that are such, else x/10^6.
FixtureTag rational_of(uint16_t tag, double x) {
    // For 0.004, n is 250 and the result is 1/250. For 0.3, n is 3 but 0.3 * 3 misses 1 by 0.1, so
    // it falls through to 300000/1000000.
    if (x > 0 && x < 1) {
        double n = std::floor(1.0 / x + 0.5);
        if (std::fabs(x * n - 1) < 1e-6) return FixtureTag{tag, 5, {1, (uint32_t)n}, {}, -1};
    }
    return rationals(tag, false, {x}, 1000000);
}

// Replaces same-numbered entries by the extras, drops the omitted, sorts.
void merge(std::vector<FixtureTag> &tags, const std::vector<FixtureTag> &extra,
           const std::vector<uint16_t> &omit) {
    // Extras are applied in order, so when two carry the same tag the later one wins.
    for (const FixtureTag &x : extra) {
        auto it = std::find_if(tags.begin(), tags.end(), [&](const FixtureTag &t) { return t.tag == x.tag; });
        if (it != tags.end()) *it = x;
        else tags.push_back(x);
    }
    // Runs after the extras, so an omitted tag disappears even if an extra has supplied it.
    tags.erase(std::remove_if(tags.begin(), tags.end(),
                              [&](const FixtureTag &t) {
                                  return std::find(omit.begin(), omit.end(), t.tag) != omit.end();
                              }),
               tags.end());
    // TIFF wants directory entries in ascending tag order; sorting here lets callers push tags in
    // whatever order reads best.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const FixtureTag &a, const FixtureTag &b) { return a.tag < b.tag; });
}

// Where a directory placed at `at` puts each out-of-line value (0: inline),
// and its total size with the values; values start at even offsets.
std::vector<uint32_t> layout(const std::vector<Entry> &es, uint32_t at, uint32_t *size) {
    std::vector<uint32_t> pos(es.size(), 0);
    // The entry count takes 2 bytes, each entry 12 and the next-directory pointer 4: three entries
    // at offset 8 put the first value at 50.
    uint32_t p = at + 2 + 12 * (uint32_t)es.size() + 4;
    for (size_t i = 0; i < es.size(); i++) {
        // Up to four bytes fit in the entry itself, and an entry with a forced offset gets no room
        // because its data is never written.
        if (es[i].data.size() <= 4 || es[i].offset >= 0) continue;
        p += p & 1;
        pos[i] = p;
        p += (uint32_t)es[i].data.size();
    }
    // Rounding up the end keeps the part that follows on an even offset too.
    p += p & 1;
    *size = p - at;
    return pos;
}

// The directory and its values as they lie at `at` (offsets relative to
// `base`, which is where offset 0 of this TIFF structure lies).
std::string emit(const Enc &e, const std::vector<Entry> &es, uint32_t at, uint32_t base,
                 uint32_t next) {
    uint32_t size = 0;
    // Repeats the layout the caller used for sizing, so the same entries at the same place land
    // where the pointers expect them.
    std::vector<uint32_t> pos = layout(es, at, &size);
    std::string s;
    e.u16(s, (uint32_t)es.size());
    for (size_t i = 0; i < es.size(); i++) {
        e.u16(s, es[i].tag);
        e.u16(s, es[i].type);
        e.u32(s, es[i].count);
        if (es[i].offset >= 0) {
            e.u32(s, (uint32_t)es[i].offset);
        } else if (pos[i]) {
            // Positions are file offsets, while the stored number counts from base. Zero can mark
            // an inline value because a real position lies behind the directory.
            e.u32(s, pos[i] - base);
        } else {
            // Inline values sit at the left of the field: SHORT 1 becomes 01 00 00 00 in
            // little-endian order and 00 01 00 00 in big-endian.
            std::string v = es[i].data;
            v.resize(4, '\0');
            s += v;
        }
    }
    e.u32(s, next);
    for (size_t i = 0; i < es.size(); i++) {
        if (!pos[i]) continue;
        // Fills the padding byte, if there is one, so that the value starts exactly at its
        // computed position.
        s.resize(pos[i] - at, '\0');
        s += es[i].data;
    }
    s.resize(size, '\0');
    return s;
}

std::vector<Entry> encode_all(const Enc &e, const std::vector<FixtureTag> &tags) {
    std::vector<Entry> out;
    for (const FixtureTag &t : tags) out.push_back(encode(e, t));
    return out;
}

// Returns the index of the first entry with the tag, or -1. Tags can be missing because the spec
// may omit them.
int find_entry(const std::vector<Entry> &es, uint16_t tag) {
    for (size_t i = 0; i < es.size(); i++)
        if (es[i].tag == tag) return (int)i;
    return -1;
}

std::vector<FixtureTag> maker_note_tags(const FixtureSpec &s) {
    std::vector<FixtureTag> t;
    if (s.maker_note == FixtureMakerNote::canon) {
        if (s.canon_picture_style >= 0) {
            std::vector<uint32_t> v(std::max(0, s.canon_processing_count), 0);
            // The first element holds the array's own length in bytes: 16 elements of type 4 give
            // 64, of type 3 give 32.
            if (v.size() >= 1) v[0] = (uint32_t)v.size() * (s.canon_processing_type == 4 ? 4 : 2);
            // The style is stored only if the array reaches index 10; a shorter one is written
            // without it.
            if (v.size() >= 11) v[10] = (uint32_t)s.canon_picture_style;
            t.push_back(FixtureTag{0x00A0, (uint16_t)s.canon_processing_type, v, {}, -1});
        }
        if (s.canon_highlight_tone_priority >= 0)
            t.push_back(longs(0x4018, {16, 0, 0, (uint32_t)s.canon_highlight_tone_priority}));
    } else if (s.maker_note == FixtureMakerNote::nikon) {
        t.push_back(bytes_tag(0x0001, 7, std::string("0210", 4)));
        if (!s.nikon_picture_control_version.empty()) {
            std::string v = s.nikon_picture_control_version;
            v.resize(4, '0');
            std::string b = v;
            // Versions starting with "03" have four more bytes ahead of the name, which moves both
            // names: the block is 62 bytes long instead of 58.
            if (v.compare(0, 2, "03") == 0) b += std::string(4, '\0');
            // Cutting to 19 characters before padding to 20 leaves at least one NUL behind the
            // name.
            std::string name = s.nikon_picture_control_name.substr(0, 19);
            name.resize(20, '\0');
            b += name;
            std::string base = "STANDARD";
            base.resize(20, '\0');
            b += base;
            b += std::string(14, '\0');
            t.push_back(bytes_tag(0x0023, 7, b));
        }
    } else if (s.maker_note == FixtureMakerNote::fujifilm) {
        t.push_back(bytes_tag(0x0000, 7, std::string("0130", 4)));
        if (s.fuji_film_mode >= 0) t.push_back(shorts(0x1401, {(uint32_t)s.fuji_film_mode}));
    }
    // Merged last, so an extra can replace a tag built above. The spec's omit list is not applied
    // to maker notes.
    merge(t, s.maker_note_extra, {});
    return t;
}

// Maker-note bytes when they start at file offset `at`.
std::string maker_note_bytes(const FixtureSpec &s, const Enc &file_enc, uint32_t at) {
    std::vector<FixtureTag> tags = maker_note_tags(s);
    if (s.maker_note == FixtureMakerNote::canon) {
        // This note has no header of its own: its directory starts at once, in the file's byte
        // order, with offsets counted from the start of the file.
        return emit(file_enc, encode_all(file_enc, tags), at, 0, 0).substr(0);
    }
    if (s.maker_note == FixtureMakerNote::nikon) {
        // The inner TIFF header names its own byte order, which may differ from that of the
        // surrounding file.
        Enc e{s.nikon_big_endian};
        std::string out("Nikon\0\x02\x10\0\0", 10);
        std::string hdr = e.be ? std::string("MM\0\x2a", 4) : std::string("II\x2a\0", 4);
        // The directory follows the 8-byte inner header. With the 10-byte prefix that puts it 18
        // bytes into the note, matching the position passed to emit.
        e.u32(hdr, 8);
        out += hdr;
        // Offsets inside count from the inner TIFF header (at + 10).
        out += emit(e, encode_all(e, tags), at + 18, at + 10, 0);
        return out;
    }
    if (s.maker_note == FixtureMakerNote::fujifilm) {
        // Little-endian whatever the file uses. The directory starts at 12, after the 8-byte
        // signature and this 4-byte pointer, and offsets count from the start of the note.
        Enc e{false};
        std::string out("FUJIFILM", 8);
        e.u32(out, 12);
        out += emit(e, encode_all(e, tags), at + 12, at, 0);
        return out;
    }
    return "";
}

// Checks what the later steps index or divide by. Optional vectors may be empty, but if present
// must have the exact size; 8 to 16 bits is the range the row packer and 16-bit samples can
// handle.
bool consistent(const FixtureSpec &s) {
    if (s.width <= 0 || s.height <= 0 || s.cfa_rows <= 0 || s.cfa_cols <= 0) return false;
    if (s.cfa.size() != (size_t)s.cfa_rows * s.cfa_cols) return false;
    if (!s.samples.empty() && s.samples.size() != (size_t)s.width * s.height) return false;
    if (s.bits_per_sample < 8 || s.bits_per_sample > 16) return false;
    if (!s.black.empty() && (s.black_rows <= 0 || s.black_cols <= 0 ||
                             s.black.size() != (size_t)s.black_rows * s.black_cols))
        return false;
    if (!s.color_matrix1.empty() && s.color_matrix1.size() != 9) return false;
    if (!s.color_matrix2.empty() && s.color_matrix2.size() != 9) return false;
    if (!s.active_area.empty() && s.active_area.size() != 4) return false;
    if (!s.default_scale.empty() && s.default_scale.size() != 2) return false;
    return true;
}

// Each row is rounded up to whole bytes: 5 samples of 12 bits are 60 bits, so 8 bytes. This must
// match what strip_row produces, since the strip length tag is computed from it.
uint32_t row_bytes(const FixtureSpec &s) {
    return (uint32_t)(((uint64_t)s.width * s.bits_per_sample + 7) / 8);
}

// Everything before the strip; the strip starts right behind it.
std::string metadata(const FixtureSpec &s) {
    Enc e{s.big_endian};
    uint64_t strip_len = (uint64_t)row_bytes(s) * s.height;

    std::vector<FixtureTag> t0;
    t0.push_back(longs(254, {0}));
    t0.push_back(longs(256, {(uint32_t)s.width}));
    t0.push_back(longs(257, {(uint32_t)s.height}));
    t0.push_back(shorts(258, {(uint32_t)s.bits_per_sample}));
    t0.push_back(shorts(259, {1}));
    t0.push_back(shorts(262, {32803}));
    t0.push_back(ascii(271, s.make));
    t0.push_back(ascii(272, s.model));
    // A placeholder, like the EXIF, GPS and interop pointers. The real offset is known only after
    // all directories are measured, and patching four bytes changes no size.
    t0.push_back(longs(273, {0}));
    if (s.orientation) t0.push_back(shorts(274, {(uint32_t)s.orientation}));
    t0.push_back(shorts(277, {1}));
    t0.push_back(longs(278, {(uint32_t)s.height}));
    t0.push_back(longs(279, {(uint32_t)strip_len}));
    t0.push_back(shorts(284, {1}));
    t0.push_back(ascii(305, "dng_fixture"));
    if (!s.artist.empty()) t0.push_back(ascii(315, s.artist));
    t0.push_back(shorts(33421, {(uint32_t)s.cfa_rows, (uint32_t)s.cfa_cols}));
    t0.push_back(bytes_tag(33422, 1, std::string(s.cfa.begin(), s.cfa.end())));
    t0.push_back(longs(34665, {0}));
    if (!s.gps.empty()) t0.push_back(longs(34853, {0}));
    t0.push_back(bytes_tag(50706, 1, std::string("\x01\x04\x00\x00", 4)));
    t0.push_back(bytes_tag(50707, 1, std::string("\x01\x01\x00\x00", 4)));
    if (!s.unique_camera_model.empty()) t0.push_back(ascii(50708, s.unique_camera_model));
    // Six-row patterns such as X-Trans go without this tag.
    if (s.cfa_rows != 6) t0.push_back(bytes_tag(50710, 1, std::string("\x00\x01\x02", 3)));
    t0.push_back(shorts(50711, {1}));
    if (!s.black.empty()) {
        t0.push_back(shorts(50713, {(uint32_t)s.black_rows, (uint32_t)s.black_cols}));
        t0.push_back(longs(50714, s.black));
    }
    if (s.white) t0.push_back(longs(50717, {s.white}));
    if (!s.default_scale.empty()) t0.push_back(rationals(50718, false, s.default_scale, 10000));
    if (!s.color_matrix1.empty()) t0.push_back(rationals(50721, true, s.color_matrix1, 10000));
    if (!s.color_matrix2.empty()) t0.push_back(rationals(50722, true, s.color_matrix2, 10000));
    if (!s.as_shot_neutral.empty()) t0.push_back(rationals(50728, false, s.as_shot_neutral, 1000000));
    if (s.has_baseline_exposure)
        t0.push_back(rationals(50730, true, {s.baseline_exposure}, 1000000));
    if (!s.active_area.empty()) t0.push_back(longs(50829, s.active_area));
    // An illuminant is written only along with its matrix, and only when it is not zero.
    if (!s.color_matrix1.empty() && s.illuminant1) t0.push_back(shorts(50778, {(uint32_t)s.illuminant1}));
    if (!s.color_matrix2.empty() && s.illuminant2) t0.push_back(shorts(50779, {(uint32_t)s.illuminant2}));
    // Also puts the tags in order, as some were pushed out of sequence above.
    merge(t0, s.ifd0_extra, s.omit_tags);

    std::vector<FixtureTag> te;
    if (s.exposure_time > 0) te.push_back(rational_of(33434, s.exposure_time));
    if (s.f_number > 0) te.push_back(rationals(33437, false, {s.f_number}, 100));
    if (s.iso > 0) te.push_back(shorts(34855, {(uint32_t)s.iso}));
    te.push_back(bytes_tag(36864, 7, "0230"));
    if (!s.date_time_original.empty()) te.push_back(ascii(36867, s.date_time_original));
    if (s.focal_length > 0) te.push_back(rationals(37386, false, {s.focal_length}, 100));
    if (!s.interop.empty()) te.push_back(longs(0xA005, {0}));
    bool has_note = s.maker_note != FixtureMakerNote::none;
    std::string note_placeholder;
    if (has_note) {
        // Its length does not depend on where it lies.
        note_placeholder = maker_note_bytes(s, e, 0);
        te.push_back(bytes_tag(0x927C, 7, note_placeholder));
    }
    merge(te, s.exif_extra, s.omit_tags);

    // Merging with nothing just sorts these copies; the omit list does not reach them.
    std::vector<FixtureTag> tg = s.gps, ti = s.interop;
    merge(tg, {}, {});
    merge(ti, {}, {});

    std::vector<Entry> e0 = encode_all(e, t0);
    std::vector<Entry> ee = encode_all(e, te);
    std::vector<Entry> eg = encode_all(e, tg), ei = encode_all(e, ti);
    uint32_t size0 = 0, sizee = 0, sizeg = 0, sizei = 0;
    // Only the size matters here. The parts are chained from offset 8, behind the file header, and
    // an absent GPS or interop directory keeps size 0, so the next part moves up.
    layout(e0, 8, &size0);
    uint32_t exif_at = 8 + size0;
    std::vector<uint32_t> pos_e = layout(ee, exif_at, &sizee);
    uint32_t gps_at = exif_at + sizee;
    if (!eg.empty()) layout(eg, gps_at, &sizeg);
    uint32_t interop_at = gps_at + sizeg;
    if (!ei.empty()) layout(ei, interop_at, &sizei);
    uint32_t strip_at = interop_at + sizei;

    int i;
    // The length check leaves alone an entry that an extra has replaced with a value of another
    // size.
    if ((i = find_entry(e0, 273)) >= 0 && e0[i].data.size() == 4) e.put32(e0[i].data, 0, strip_at);
    if ((i = find_entry(e0, 34665)) >= 0 && e0[i].data.size() == 4) e.put32(e0[i].data, 0, exif_at);
    if ((i = find_entry(e0, 34853)) >= 0 && e0[i].data.size() == 4)
        e.put32(e0[i].data, 0, s.gps_pointer >= 0 ? (uint32_t)s.gps_pointer : gps_at);
    if ((i = find_entry(ee, 0xA005)) >= 0 && ee[i].data.size() == 4) e.put32(ee[i].data, 0, interop_at);
    // The note is built again for its final position, because its offsets may count from the start
    // of the file. If an extra has replaced it, the data no longer equals the placeholder and is
    // kept as given.
    if (has_note && (i = find_entry(ee, 0x927C)) >= 0 && ee[i].data == note_placeholder)
        ee[i].data = maker_note_bytes(s, e, pos_e[i]);

    // The length is given explicitly because the header contains a NUL, which would otherwise end
    // the string early.
    std::string out = s.big_endian ? std::string("MM\0\x2a", 4) : std::string("II\x2a\0", 4);
    e.u32(out, 8);
    out += emit(e, e0, 8, 0, 0);
    out += emit(e, ee, exif_at, 0, 0);
    if (!eg.empty()) out += emit(e, eg, gps_at, 0, 0);
    if (!ei.empty()) out += emit(e, ei, interop_at, 0, 0);
    return out;
}

// One row of the strip in the file's layout.
void strip_row(const FixtureSpec &s, int y, std::string &row) {
    row.clear();
    // 16-bit samples follow the file's byte order; smaller depths are packed from the most
    // significant bit down, whatever that order is.
    if (s.bits_per_sample == 16) {
        Enc e{s.big_endian};
        for (int x = 0; x < s.width; x++) e.u16(row, fixture_sample(s, y, x));
        return;
    }
    uint32_t acc = 0;
    int nbits = 0;
    for (int x = 0; x < s.width; x++) {
        // At most 7 bits are left from before, so with 15 new ones 32 bits are ample. At 12 bits,
        // 0xABC and 0xDEF come out as AB CD EF, with the C waiting in between.
        acc = (acc << s.bits_per_sample) | fixture_sample(s, y, x);
        nbits += s.bits_per_sample;
        while (nbits >= 8) {
            row += char(acc >> (nbits - 8));
            nbits -= 8;
        }
        acc &= (1u << nbits) - 1;
    }
    // Pads the last byte with zero bits on the right, so the next row starts on a byte boundary.
    if (nbits) row += char(acc << (8 - nbits));
}

} // namespace

// The 6x6 pattern has 20 cells of colour 1 and 8 each of colours 0 and 2; both image sides are
// multiples of 6, so it repeats without a cut.
FixtureSpec fixture_xtrans_spec() {
    FixtureSpec s;
    s.width = 72;
    s.height = 48;
    s.cfa_rows = s.cfa_cols = 6;
    s.cfa = {1, 1, 0, 1, 1, 2,
             1, 1, 2, 1, 1, 0,
             2, 0, 1, 0, 2, 1,
             1, 1, 2, 1, 1, 0,
             1, 1, 0, 1, 1, 2,
             0, 2, 1, 2, 0, 1};
    s.make = "FUJIFILM";
    s.model = "X-T2";
    return s;
}

// The patterns have two columns, 8 values for 4 rows and 16 for 8. With another row count the
// default spec comes back unchanged.
FixtureSpec fixture_cfa_rows_spec(int rows) {
    FixtureSpec s;
    if (rows == 4) {
        s.cfa_rows = 4;
        s.cfa = {0, 1, 1, 2,
                 1, 0, 2, 1};
    } else if (rows == 8) {
        s.cfa_rows = 8;
        s.cfa = {0, 1, 1, 2,
                 0, 1, 1, 2,
                 1, 2, 0, 1,
                 1, 2, 0, 1};
    }
    return s;
}

// Fills the optional metadata widely, with one maker note. Without a maker, the make and model
// keep their defaults.
FixtureSpec fixture_full_metadata_spec(FixtureMakerNote maker) {
    FixtureSpec s;
    s.width = 96;
    s.height = 64;
    s.maker_note = maker;
    s.artist = "Somebody";
    s.exposure_time = 1.0 / 250;
    s.f_number = 5.6;
    s.iso = 400;
    s.date_time_original = "2026:12:20 10:11:12";
    auto rational = [](uint16_t tag, std::vector<uint32_t> v, uint16_t type = 5) {
        return FixtureTag{tag, type, std::move(v), {}, -1};
    };
    s.ifd0_extra = {ascii(0x010E, "A harbour at dusk"), ascii(0x8298, "(c) Somebody"),
                    ascii(0x0132, "2026:12:20 10:11:12")};
    // Extras replace tags of the same number, so the EXIF version becomes 0232 here and the focal
    // length is 681/100 whatever the spec's own field says.
    s.exif_extra = {
        bytes_tag(0x9000, 7, "0232"),
        rational(0x920A, {681, 100}),  // 6.81 mm
        shorts(0x8822, {3}), shorts(0x9207, {5}), shorts(0x9209, {16}), shorts(0xA405, {38}),
        shorts(0xA403, {1}), shorts(0xA402, {0}),
        ascii(0x9004, "2026:12:20 10:11:12"), ascii(0x9291, "42"), ascii(0x9011, "+09:00"),
        rational(0x9204, {(uint32_t)-1, 3}, 10), rational(0x9205, {297, 100}),
        rational(0xA404, {3, 2}),
        ascii(0xA430, "Owner Name"), ascii(0xA431, "123456789"),
        rational(0xA432, {61, 10, 305, 10, 20, 10, 59, 10}),
        ascii(0xA433, "Lensmaker"), ascii(0xA434, "Zoom 6.1-30.5mm f/2-5.9"),
        ascii(0xA435, "0000c0ffee"),
        bytes_tag(0x9286, 7, std::string("ASCII\0\0\0a comment", 17)),
    };
    s.gps = {FixtureTag{0x0000, 1, {2, 3, 0, 0}, {}, -1}, ascii(0x0001, "N"),
             rational(0x0002, {35, 1, 39, 1, 3056, 100}), ascii(0x0003, "E"),
             rational(0x0004, {139, 1, 44, 1, 1234, 100}), FixtureTag{0x0005, 1, {0}, {}, -1},
             rational(0x0006, {405, 10}), rational(0x0007, {1, 1, 11, 1, 12, 1}),
             ascii(0x0012, "WGS-84"), ascii(0x001D, "2026:12:20")};
    s.interop = {ascii(0x0001, "R98"), bytes_tag(0x0002, 7, "0100")};
    // The note's serial number and lens agree with the EXIF's, as a camera's do.
    if (maker == FixtureMakerNote::canon) {
        s.model = "Canon EOS 5D Mark IV";
        s.maker_note_extra = {ascii(0x0006, "Canon EOS 5D Mark IV"),
                              ascii(0x0007, "Firmware Version 1.0.4"),
                              longs(0x000C, {123456789}), ascii(0x0095, "Zoom 6.1-30.5mm f/2-5.9")};
    } else if (maker == FixtureMakerNote::nikon) {
        s.make = "NIKON CORPORATION";
        s.model = "NIKON D850";
        s.maker_note_extra = {ascii(0x001D, "123456789"),
                              rational(0x0084, {61, 10, 305, 10, 20, 10, 59, 10})};
    } else if (maker == FixtureMakerNote::fujifilm) {
        s.make = "FUJIFILM";
        s.model = "X-T5";
        s.maker_note_extra = {ascii(0x0010, "FF02B1234567 Y54321 2022:10:01 12345678"),
                              ascii(0x1000, "NORMAL ")};
    }
    return s;
}

// Each item has a name, the tag at fault and a spec with that one defect. These specs still pass
// the consistency check on tags, which looks only at image geometry and colour data.
std::vector<FixtureMalformed> fixture_malformed_metadata_specs() {
    std::vector<FixtureMalformed> out;
    auto with_exif = [](std::vector<FixtureTag> extra) {
        FixtureSpec s;
        s.exif_extra = std::move(extra);
        return s;
    };
    out.push_back({"huge_count", 0x9286, with_exif({FixtureTag{0x9286, 7, {}, "abcdefgh", 0x40000000}})});
    out.push_back({"count_past_end", 0x9286, with_exif({FixtureTag{0x9286, 7, {}, "abcdefgh", 10000}})});
    // 0x80000001 elements of 2 bytes are 0x100000002 bytes, which a 32-bit product would cut down
    // to a harmless-looking 2.
    out.push_back({"count_wraps", 0x9214, with_exif({FixtureTag{0x9214, 3, {1, 2}, {}, 0x80000001LL}})});
    // Tag 0x8822 is a SHORT in EXIF; here its value is stored as a LONG.
    out.push_back({"wrong_type", 0x8822, with_exif({FixtureTag{0x8822, 4, {2}, {}, -1}})});
    // The count is derived from the 40 bytes, but the forced offset means they are never written
    // to the file.
    out.push_back({"offset_past_end", 0x9286,
                   with_exif({FixtureTag{0x9286, 7, {}, std::string(40, 'c'), -1, 9000}})});
    out.push_back({"offset_far_past_end", 0x9286,
                   with_exif({FixtureTag{0x9286, 7, {}, std::string(40, 'c'), -1, 0x7FFFFF00}})});
    out.push_back({"maker_note_outside", 0x927C,
                   with_exif({FixtureTag{0x927C, 7, {}, std::string(64, 'n'), 10000, 600}})});
    FixtureSpec loop;
    loop.gps = {FixtureTag{0x0000, 1, {2, 2, 0, 0}, {}, -1}};
    // Offset 8 is where IFD0 lies, so following the GPS pointer leads back to the main directory.
    loop.gps_pointer = 8;
    out.push_back({"gps_loop", 0x0000, loop});
    FixtureSpec outside = loop;
    outside.gps_pointer = 0x7FFFFF00;
    out.push_back({"gps_outside", 0x0000, outside});
    FixtureSpec gps_value;
    gps_value.gps = {FixtureTag{0x0002, 5, {35, 1, 39, 1, 3056, 100}, {}, -1, 9000}};
    out.push_back({"gps_value_past_end", 0x0002, gps_value});
    return out;
}

// Colour index at a position, with the pattern repeated from the top left corner. The guard
// matters as this can be called with an unchecked spec, where the modulo could divide by zero.
int fixture_colour(const FixtureSpec &s, int y, int x) {
    if (s.cfa_rows <= 0 || s.cfa_cols <= 0 || s.cfa.size() != (size_t)s.cfa_rows * s.cfa_cols) return 0;
    return s.cfa[(y % s.cfa_rows) * s.cfa_cols + (x % s.cfa_cols)];
}

// Black level at a position, from its own repeating pattern; 0 when there is none or its size does
// not fit.
uint32_t fixture_black(const FixtureSpec &s, int y, int x) {
    if (s.black.empty() || s.black_rows <= 0 || s.black_cols <= 0 ||
        s.black.size() != (size_t)s.black_rows * s.black_cols)
        return 0;
    return s.black[(y % s.black_rows) * s.black_cols + (x % s.black_cols)];
}

uint16_t fixture_sample(const FixtureSpec &s, int y, int x) {
    if (!s.samples.empty()) return s.samples[(size_t)y * s.width + x];
    uint32_t depth_max = (1u << s.bits_per_sample) - 1;
    // A white level of 0, or one beyond the bit depth, gives way to the largest value the depth
    // can hold: 4095 at 12 bits.
    uint32_t top = s.white && s.white < depth_max ? s.white : depth_max;
    // Holding black at or below the top keeps span at 1 or more, so the modulo below is always
    // defined.
    uint32_t lo = std::min(fixture_black(s, y, x), top);
    uint32_t span = top - lo + 1;
    // Distinct per position and colour, so that misplaced samples show.
    uint32_t v = (uint32_t)(x * 37 + y * 101 + fixture_colour(s, y, x) * 1009 + ((x * y) % 7) * 3);
    // With 12 bits, black 512 and no white level, span is 3584; x = 1, y = 0 and colour 1 give v =
    // 1046, so the sample is 1558.
    return (uint16_t)(lo + v % span);
}

// An inconsistent spec yields an empty string.
std::string fixture_dng_bytes(const FixtureSpec &s) {
    if (!consistent(s)) return "";
    std::string out = metadata(s);
    std::string row;
    out.reserve(out.size() + (size_t)row_bytes(s) * s.height);
    for (int y = 0; y < s.height; y++) {
        strip_row(s, y, row);
        out += row;
    }
    return out;
}

// Writes row by row, so the whole image is never held in memory. An inconsistent spec is refused
// before the file is opened, which leaves an existing one untouched.
bool fixture_write(const std::string &path, const FixtureSpec &s) {
    if (!consistent(s)) return false;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string meta = metadata(s);
    bool ok = fwrite(meta.data(), 1, meta.size(), f) == meta.size();
    std::string row;
    for (int y = 0; ok && y < s.height; y++) {
        strip_row(s, y, row);
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // Buffered data may reach the disk only on closing, so a failure here counts as a failed
    // write, and the incomplete file is removed.
    if (fclose(f) != 0) ok = false;
    if (!ok) remove(path.c_str());
    return ok;
}
