// Our own maker-note walk (the look's path when LibRaw reports no maker-note
// entries itself), on notes built byte by byte and on real files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dng_fixture.h"
#include "look/look_source.h"
#include "look/makernote_reader.h"
#include "test_env.h"

namespace {

typedef std::vector<unsigned char> Bytes;
const unsigned II = 0x4949, MM = 0x4D4D;

void put16(Bytes &b, size_t at, unsigned v, bool le) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = (unsigned char)(le ? v : v >> 8);
    b[at + 1] = (unsigned char)(le ? v >> 8 : v);
}
void put32(Bytes &b, size_t at, uint32_t v, bool le) {
    put16(b, at + (le ? 0 : 2), v & 0xFFFF, le);
    put16(b, at + (le ? 2 : 0), v >> 16, le);
}
void append(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

struct Entry {
    unsigned tag, type;
    uint32_t count;
    Bytes value;  // count values already in the note's byte order
};

// Where the walk must report an entry.
struct Seen {
    int tag, type, count;
    unsigned order;
    long long pos, base;
    bool operator==(const Seen &o) const {
        return tag == o.tag && type == o.type && count == o.count && order == o.order &&
               pos == o.pos && base == o.base;
    }
};
std::ostream &operator<<(std::ostream &os, const Seen &s) {
    return os << std::hex << "{tag 0x" << s.tag << std::dec << " type " << s.type << " count "
              << s.count << std::hex << " order 0x" << s.order << std::dec << " pos " << s.pos
              << " base " << s.base << "}";
}

// Appends an IFD at the end of b with the larger values behind it; offsets
// count from `base`. Returns where each entry's value lies.
std::vector<long long> append_ifd(Bytes &b, bool le, long long base,
                                  const std::vector<Entry> &entries) {
    size_t ifd = b.size();
    size_t data = ifd + 2 + 12 * entries.size() + 4;
    b.resize(data, 0);
    put16(b, ifd, (unsigned)entries.size(), le);
    std::vector<long long> where;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        size_t at = ifd + 2 + 12 * i;
        put16(b, at, e.tag, le);
        put16(b, at + 2, e.type, le);
        put32(b, at + 4, e.count, le);
        if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), b.begin() + at + 8);
            where.push_back((long long)at + 8);
        } else {
            size_t pos = b.size();
            b.insert(b.end(), e.value.begin(), e.value.end());
            put32(b, at + 8, (uint32_t)(pos - base), le);
            where.push_back((long long)pos);
        }
    }
    return where;
}

Bytes shorts(std::vector<unsigned> v, bool le) {
    Bytes b;
    for (size_t i = 0; i < v.size(); i++) put16(b, 2 * i, v[i], le);
    return b;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Canon's processing information: 14 SHORTs, the eleventh the picture style.
Bytes processing_info(unsigned style, bool le) {
    std::vector<unsigned> v(14, 7);
    v[10] = style;
    return shorts(v, le);
}

// Nikon's PictureControlData of the given version with the name in 20 bytes.
Bytes picture_control(const std::string &version, const std::string &name, char pad,
                      size_t total = 58) {
    Bytes b = text(version);
    if (version.compare(0, 2, "03") == 0) append(b, std::string(4, '\x01'));
    std::string field = name + std::string(20 - name.size(), pad);
    append(b, field);
    b.resize(total, 0x80);
    return b;
}

const long long NOTE_AT = 64;  // where the notes start in the "file"

// The file: a TIFF-like prefix, then the note.
Bytes file_with(const Bytes &note) {
    Bytes f(NOTE_AT, 0xAB);
    f.insert(f.end(), note.begin(), note.end());
    return f;
}

struct Walk {
    std::vector<Seen> seen;
    std::string picture_control;
    long long final_pos;
};

void record(void *context, int tag, int type, int count, unsigned order, void *stream,
            long long base) {
    LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
    static_cast<std::vector<Seen> *>(context)->push_back({tag, type, count, order, in->tell(), base});
    unsigned char scratch[64];
    in->read(scratch, 1, sizeof scratch);  // the callback may move the stream
}

Walk walk(const Bytes &file, long long length, unsigned file_order, long long tiff_base,
          long long at = NOTE_AT) {
    LibRaw_buffer_datastream stream(file.data(), file.size());
    stream.seek(at, SEEK_SET);
    Walk w;
    char pc[21];
    memset(pc, 0, sizeof pc);
    makernote_read(&stream, length, file_order, tiff_base, record, &w.seen, pc);
    w.picture_control = pc;
    w.final_pos = stream.tell();
    return w;
}

// Through the EXIF callback into a LookSource, as LibRaw drives it.
LookSource capture(const Bytes &file, int tag, long long count, unsigned file_order,
                   long long tiff_base, long long at = NOTE_AT) {
    LibRaw_buffer_datastream stream(file.data(), file.size());
    stream.seek(at, SEEK_SET);
    LookSource look;
    look_init(&look);
    makernote_exif_cb(&look, tag, 7, (int)count, file_order, &stream, tiff_base);
    EXPECT_EQ(stream.tell(), at);
    return look;
}

std::vector<Entry> canon_entries(bool le, unsigned style) {
    return {
        {0x0001, 3, 3, shorts({1, 2, 3}, le)},
        {0x0002, 3, 2, shorts({4, 5}, le)},
        {0x00A0, 3, 14, processing_info(style, le)},
        {0x0010, 4, 1, shorts({0x0001, 0x8000}, le)},
        {0x0095, 2, 10, text(std::string("EF50mm f1", 10))},
    };
}

// A Canon note at NOTE_AT: plain IFD, offsets from tiff_base.
Bytes canon_file(bool le, long long tiff_base, unsigned style, std::vector<long long> *where = nullptr,
                 std::vector<Entry> entries = {}) {
    Bytes f(NOTE_AT, 0xAB);
    if (entries.empty()) entries = canon_entries(le, style);
    auto w = append_ifd(f, le, tiff_base, entries);
    if (where) *where = w;
    return f;
}

Bytes nikon_note(bool le, const Bytes &control, std::vector<long long> *where = nullptr) {
    Bytes n = text(std::string("Nikon\0\x02\x10\0\0", 10));
    append(n, le ? std::string("II\x2A\0", 4) : std::string("MM\0\x2A", 4));
    put32(n, 14, 8, le);
    std::vector<long long> w = append_ifd(
        n, le, 10,
        {{0x0001, 7, 4, text("0210")},
         {0x0004, 2, 6, text(std::string("FINE ", 6))},
         {0x0023, 7, (uint32_t)control.size(), control},
         {0x00A0, 3, 14, processing_info(0x1234, le)}});
    if (where)
        for (long long &p : w) where->push_back(p + NOTE_AT);
    return n;
}

Bytes fuji_note(std::vector<long long> *where = nullptr) {
    Bytes n = text("FUJIFILM");
    put32(n, 8, 12, true);
    std::vector<long long> w = append_ifd(n, true, 0,
                                          {{0x0000, 7, 4, text("0130")},
                                           {0x1401, 3, 1, shorts({0x0600}, true)},
                                           {0x1000, 2, 8, text(std::string("NORMAL ", 8))}});
    if (where)
        for (long long &p : w) where->push_back(p + NOTE_AT);
    return n;
}

}  // namespace

TEST(MakernoteReader, CanonPlainIfdBothOrdersAndBases) {
    for (bool le : {true, false}) {
        for (long long base : {0LL, 16LL}) {
            SCOPED_TRACE(std::string(le ? "II" : "MM") + " base " + std::to_string(base));
            std::vector<long long> where;
            Bytes f = canon_file(le, base, 131, &where);
            long long length = (long long)f.size() - NOTE_AT;
            unsigned order = le ? II : MM;
            Walk w = walk(f, length, order, base);
            std::vector<Seen> want = {
                {0x0001, 3, 3, order, where[0], base},  {0x0002, 3, 2, order, where[1], base},
                {0x00A0, 3, 14, order, where[2], base}, {0x0010, 4, 1, order, where[3], base},
                {0x0095, 2, 10, order, where[4], base},
            };
            EXPECT_EQ(w.seen, want);
            EXPECT_EQ(where[1], NOTE_AT + 2 + 12 + 8);  // inline value: the entry's field
            EXPECT_EQ(w.final_pos, NOTE_AT);
            EXPECT_EQ(w.picture_control, "");  // only Nikon notes carry a name
            LookSource look = capture(f, 0x927C, length, order, base);
            EXPECT_EQ(look.picture_style, 131);
        }
    }
}

TEST(MakernoteReader, NikonOwnHeaderAndPictureControlVersions) {
    struct Case {
        bool note_le;
        std::string version, name;
        char pad;
        const char *expected;
    } cases[] = {
        {true, "0100", "VIVID", '\0', "VIVID"},
        {false, "0100", "VIVID", '\0', "VIVID"},
        {false, "0310", "MONOCHROME", ' ', "MONOCHROME"},
        {true, "0310", "FLAT", '\0', "FLAT"},
        {true, "0200", "NEUTRAL", ' ', "NEUTRAL"},
        {true, "0100", "ABCDEFGHIJKLMNOPQRST", '\0', "ABCDEFGHIJKLMNOPQRST"},  // all 20 bytes
        {true, "0100", "MY LOOK", ' ', "MY LOOK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version + " " + c.name + (c.note_le ? " II" : " MM"));
        std::vector<long long> where;
        Bytes f = file_with(nikon_note(c.note_le, picture_control(c.version, c.name, c.pad), &where));
        long long length = (long long)f.size() - NOTE_AT;
        unsigned order = c.note_le ? II : MM, file_order = c.note_le ? MM : II;
        Walk w = walk(f, length, file_order, 0);
        long long base = NOTE_AT + 10;
        std::vector<Seen> want = {
            {0x0001, 7, 4, order, where[0], base},  {0x0004, 2, 6, order, where[1], base},
            {0x0023, 7, 58, order, where[2], base}, {0x00A0, 3, 14, order, where[3], base},
        };
        EXPECT_EQ(w.seen, want);
        EXPECT_EQ(w.picture_control, c.expected);
        EXPECT_EQ(w.final_pos, NOTE_AT);
        LookSource look = capture(f, 0x927C, length, file_order, 0);
        EXPECT_STREQ(look.picture_control, c.expected);
        EXPECT_EQ(look.picture_style, 0x1234);  // the callback does not look at the maker
    }
}

TEST(MakernoteReader, FujifilmAlwaysLittleEndianFromTheNote) {
    std::vector<long long> where;
    Bytes f = file_with(fuji_note(&where));
    long long length = (long long)f.size() - NOTE_AT;
    for (unsigned file_order : {II, MM}) {
        Walk w = walk(f, length, file_order, 160);
        std::vector<Seen> want = {
            {0x0000, 7, 4, II, where[0], NOTE_AT},
            {0x1401, 3, 1, II, where[1], NOTE_AT},
            {0x1000, 2, 8, II, where[2], NOTE_AT},
        };
        EXPECT_EQ(w.seen, want);
        EXPECT_EQ(w.final_pos, NOTE_AT);
    }
}

TEST(MakernoteReader, DngPrivateDataCarriesTheNote) {
    // Adobe keeps the note with its original position; offsets inside still
    // count from the original file's start.
    const uint32_t original = 0x1200;
    for (bool le : {true, false}) {
        Bytes note;
        append_ifd(note, le, -(long long)original, canon_entries(le, 133));
        Bytes priv = text(std::string("Adobe\0MakN", 10));
        put32(priv, 10, (uint32_t)note.size() + 6, false);
        append(priv, le ? "II" : "MM");
        put32(priv, 16, original, false);
        priv.insert(priv.end(), note.begin(), note.end());
        Bytes f = file_with(priv);
        LookSource look = capture(f, 0x10C634, (long long)priv.size(), MM, 0);
        EXPECT_EQ(look.picture_style, 133) << (le ? "II" : "MM");
        // Any other tag, or a MakerNote inside another directory, is not ours.
        EXPECT_EQ(capture(f, 0x10927C, (long long)priv.size(), MM, 0).picture_style, -1);
        Bytes bad = f;
        bad[NOTE_AT + 6] = 'X';
        EXPECT_EQ(capture(bad, 0xC634, (long long)priv.size(), MM, 0).picture_style, -1);
    }
}

TEST(MakernoteReader, MalformedNotesAreSkipped) {
    // Each case damages a good note; the walk must hand over exactly `seen`
    // entries, capture `style`, and stay inside the buffer (valgrind checks).
    struct Case {
        const char *what;
        std::function<Bytes()> file;
        long long length;  // -1: up to the end of the file
        unsigned file_order;
        size_t seen;
        int style;
        const char *control;
    };
    const size_t e0 = NOTE_AT + 2;  // first Canon entry
    auto canon = [](std::function<void(Bytes &)> damage) {
        return [damage] {
            Bytes f = canon_file(true, 0, 131);
            damage(f);
            return f;
        };
    };
    auto nikon = [](Bytes control, std::function<void(Bytes &)> damage) {
        return [control, damage] {
            Bytes f = file_with(nikon_note(true, control));
            damage(f);
            return f;
        };
    };
    auto none = [](Bytes &) {};
    Bytes good_pc = picture_control("0100", "VIVID", '\0');
    Case cases[] = {
        {"good Canon note", canon(none), -1, II, 5, 131, ""},
        {"entry count 0xFFFF", canon([&](Bytes &f) { put16(f, NOTE_AT, 0xFFFF, true); }), -1, II,
         0, -1, ""},
        {"entry count 0", canon([&](Bytes &f) { put16(f, NOTE_AT, 0, true); }), -1, II, 0, -1, ""},
        {"table longer than the note", canon(none), 2 + 12 * 4, II, 0, -1, ""},
        {"entry count past the note", canon([&](Bytes &f) { put16(f, NOTE_AT, 40, true); }), -1,
         II, 0, -1, ""},
        {"value offset past the end",
         canon([&](Bytes &f) { put32(f, e0 + 24 + 8, 0xFFFFFF00u, true); }), -1, II, 4, -1, ""},
        {"value before the note",
         canon([&](Bytes &f) { put32(f, e0 + 24 + 8, 0, true); }), -1, II, 4, -1, ""},
        {"huge count", canon([&](Bytes &f) { put32(f, e0 + 24 + 4, 0xFFFFFFFFu, true); }), -1, II,
         4, -1, ""},
        {"count times size overflows 32 bits",
         canon([&](Bytes &f) { put32(f, e0 + 24 + 4, 0x80000001u, true); }), -1, II, 4, -1, ""},
        // Cuts 0x00A0 and the text behind it.
        {"value runs past the note's end", canon(none), 2 + 12 * 5 + 4 + 6 + 20, II, 3, -1, ""},
        {"length beyond the stream", canon(none), 1LL << 40, II, 5, 131, ""},
        {"unknown file order", canon(none), -1, 0x1234, 0, -1, ""},
        {"text header read as a count",
         [] { return file_with(text(std::string("SONY DSC \0\0\0", 12) + std::string(80, '\1'))); },
         -1, II, 0, -1, ""},
        {"good Nikon note", nikon(good_pc, none), -1, MM, 4, 0x1234, "VIVID"},
        {"Nikon header cut", nikon(good_pc, none), 12, MM, 0, -1, ""},
        {"Nikon \"Nikon\\0\" only", nikon(good_pc, none), 6, MM, 0, -1, ""},
        {"Nikon magic not 42", nikon(good_pc, [](Bytes &f) { f[NOTE_AT + 12] = 43; }), -1, MM,
         0, -1, ""},
        {"Nikon unknown order", nikon(good_pc, [](Bytes &f) { f[NOTE_AT + 10] = 'X'; }), -1, MM,
         0, -1, ""},
        {"Nikon IFD offset past the end",
         nikon(good_pc, [](Bytes &f) { put32(f, NOTE_AT + 14, 0xFFFFFFF0u, true); }), -1, MM, 0,
         -1, ""},
        {"Nikon picture control too short", nikon(Bytes(text("0100VIVID")), none), -1, MM, 4,
         0x1234, ""},
        {"Nikon 0310 without room for the name",
         nikon(picture_control("0310", "VIVID", '\0', 24), none), -1, MM, 4, 0x1234, ""},
        {"Nikon 0100 name exactly fits",
         nikon(picture_control("0100", "VIVID", '\0', 24), none), -1, MM, 4, 0x1234, "VIVID"},
        {"Fujifilm IFD offset past the end",
         [] {
             Bytes f = file_with(fuji_note());
             put32(f, NOTE_AT + 8, 0x7FFFFFF0u, true);
             return f;
         },
         -1, II, 0, -1, ""},
        {"Fujifilm header cut", [] { return file_with(fuji_note()); }, 10, II, 0, -1, ""},
        {"empty note", canon(none), 0, II, 0, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes f = c.file();
        long long length = c.length < 0 ? (long long)f.size() - NOTE_AT : c.length;
        // The buffer stream must not see bytes past the note's claimed end.
        if (c.length >= 0 && c.length < (long long)f.size() - NOTE_AT) f.resize(NOTE_AT + c.length);
        Walk w = walk(f, length, c.file_order, 0);
        EXPECT_EQ(w.seen.size(), c.seen);
        EXPECT_EQ(w.picture_control, c.control);
        EXPECT_EQ(w.final_pos, NOTE_AT);
        LookSource look = capture(f, 0x927C, length > 0x7FFFFFFF ? 0x7FFFFFFF : length,
                                  c.file_order, 0);
        EXPECT_EQ(look.picture_style, c.style);
        EXPECT_STREQ(look.picture_control, c.control);
    }
}

TEST(MakernoteReader, NoteInsideALongerFileStopsAtItsLength) {
    // A value that lies in the file but behind the note's end is not handed.
    Bytes f = canon_file(true, 0, 131);
    long long length = (long long)f.size() - NOTE_AT;
    Walk whole = walk(f, length, II, 0);
    Walk cut = walk(f, 2 + 12 * 5 + 4 + 6 + 20, II, 0);  // ends inside 0x00A0's value
    EXPECT_EQ(whole.seen.size(), 5u);
    ASSERT_EQ(cut.seen.size(), 3u);  // 0x00A0 and the text behind it left out
    EXPECT_EQ(cut.seen[0].tag, 0x0001);
    EXPECT_EQ(cut.seen[1].tag, 0x0002);
    EXPECT_EQ(cut.seen[2].tag, 0x0010);
}

// exiftool_FujiFilm.raf is left out: LibRaw's own Fujifilm parser (0.21 and
// 0.22) reads uninitialised memory on it, which would drown the valgrind run.
TEST(MakernoteReader, RealFilesThroughLibRaw) {
    // A LibRaw that reports maker-note entries itself also reaches the notes
    // of CR3 files, which never pass through the EXIF callback of 0.21.
    const bool handler = KALVENOR_LIBRAW_MAKERNOTES_HANDLER;
    struct Case {
        std::string path;
        int style;  // through the linked LibRaw's path
        int ours;   // through our own reader
        const char *control;
    } cases[] = {
        {"/usr/share/doc/rawtran/IMG_5952.CR2", 129, 129, ""},
        {sample_path("exiftool_DNG.dng"), 0, 0, ""},  // the note inside DNGPrivateData
        {sample_path("exiftool_Nikon.nef"), -1, -1, ""},
        {sample_path("tinydng_colorchart.dng"), -1, -1, ""},  // no maker note at all
        {sample_path("exiftool_CanonRaw.cr3"), handler ? 135 : -1, -1, ""},  // Auto
        {sample_path("nomexif_canon-r6.cr3"), handler ? 129 : -1, -1, ""},
    };
    int tried = 0;
    for (const Case &c : cases) {
        if (c.path.empty() || !file_exists(c.path)) continue;
        SCOPED_TRACE(c.path);
        tried++;
        std::unique_ptr<LibRaw> raw(new LibRaw(0));
        LookSource look;
        look_init(&look);
        makernote_reader_install(raw.get(), &look);
        ASSERT_EQ(raw->open_file(c.path.c_str()), 0);
        EXPECT_EQ(look.picture_style, c.style);
        EXPECT_STREQ(look_picture_control_name(raw.get(), &look), c.control);

        std::unique_ptr<LibRaw> other(new LibRaw(0));
        LookSource ours;
        look_init(&ours);
        other->set_exifparser_handler(makernote_exif_cb, &ours);
        ASSERT_EQ(other->open_file(c.path.c_str()), 0);
        EXPECT_EQ(ours.picture_style, c.ours);
        EXPECT_STREQ(ours.picture_control, c.control);
    }
    if (tried == 0) GTEST_SKIP() << "no real sample available";
}

namespace {

// Our reader driven by LibRaw's EXIF callback, with `record` in place of the
// look's capture.
void record_maker_note(void *context, int tag, int /*type*/, int count, unsigned byte_order,
                       void *stream, long long base) {
    if (tag == 0x927C && count > 0)
        makernote_read(static_cast<LibRaw_abstract_datastream *>(stream), count, byte_order, base,
                       record, context, nullptr);
}

// The entries as LibRaw's own handler reports them (tag without its upper
// bits) and as our reader does, for one file given as its bytes.
void both_walks(const std::string &bytes, std::vector<Seen> *libraw, std::vector<Seen> *ours) {
    {
        LibRaw raw(0);
#if KALVENOR_HAVE_MAKERNOTES_HANDLER
        raw.set_makernotes_handler(record, libraw);
#endif
        ASSERT_EQ(raw.open_buffer(bytes.data(), bytes.size()), 0);
    }
    for (Seen &s : *libraw) s.tag &= 0xFFFF;
    LibRaw raw(0);
    raw.set_exifparser_handler(record_maker_note, ours);
    ASSERT_EQ(raw.open_buffer(bytes.data(), bytes.size()), 0);
}

}  // namespace

// Our reader stands in for LibRaw's handler: where LibRaw has one, both must
// hand over the same entries at the same places.
TEST(MakernoteReader, SameEntriesAsLibRawsOwnHandler) {
    if (!KALVENOR_HAVE_MAKERNOTES_HANDLER)
        GTEST_SKIP() << "the linked LibRaw reports no maker-note entries itself";
    std::vector<std::pair<std::string, std::string>> files;  // what, bytes
    for (bool big : {false, true}) {
        FixtureSpec canon;
        canon.big_endian = big;
        canon.maker_note = FixtureMakerNote::canon;
        canon.canon_highlight_tone_priority = 1;
        files.emplace_back(big ? "Canon MM" : "Canon II", fixture_dng_bytes(canon));
        FixtureSpec nikon;
        nikon.make = "NIKON CORPORATION";
        nikon.model = "NIKON D850";
        nikon.big_endian = !big;
        nikon.maker_note = FixtureMakerNote::nikon;
        nikon.nikon_big_endian = big;
        nikon.nikon_picture_control_version = "0310";
        files.emplace_back(big ? "Nikon MM" : "Nikon II", fixture_dng_bytes(nikon));
    }
    FixtureSpec fuji;
    fuji.make = "FUJIFILM";
    fuji.model = "X-T30";
    fuji.maker_note = FixtureMakerNote::fujifilm;
    files.emplace_back("Fujifilm", fixture_dng_bytes(fuji));
    // Real notes whose values all lie inside them (Sony's do not: LibRaw
    // follows offsets anywhere in the file, our reader stays in the note).
    // exiftool_FujiFilm.raf agrees too, but is left out for valgrind's sake.
    for (const std::string &path :
         {std::string("/usr/share/doc/rawtran/IMG_5952.CR2"), sample_path("exiftool_Nikon.nef"),
          sample_path("hb_RAW_NIKON_D1.NEF"), sample_path("exiftool_Minolta.mrw")})
        if (!path.empty() && file_exists(path)) files.emplace_back(path, read_file(path));
    for (const auto &f : files) {
        SCOPED_TRACE(f.first);
        std::vector<Seen> libraw, ours;
        both_walks(f.second, &libraw, &ours);
        EXPECT_FALSE(libraw.empty());
        EXPECT_EQ(ours, libraw);
    }
}
