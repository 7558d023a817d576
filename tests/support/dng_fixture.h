// Synthetic raw files for the tests: small uncompressed CFA DNGs described by
// a plain record, written by code of their own (nothing from src/dng), so
// that LibRaw parses them as it would a camera's file.
//
// Layout of a file: TIFF header, IFD0 (the CFA image itself, NewSubFileType 0)
// with its values, the EXIF directory with its values (the maker note among
// them), the GPS and the Interoperability directories when asked for, then
// the samples as one strip at the end.
#ifndef KALVENOR_DNG_FIXTURE_H
#define KALVENOR_DNG_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

// One extra or replacing directory entry. The builder encodes values in the
// byte order of the directory it lands in.
struct FixtureTag {
    uint16_t tag = 0;
    uint16_t type = 3;              // TIFF field type: 1 BYTE ... 10 SRATIONAL
    std::vector<uint32_t> values;   // integers (signed ones as their bit pattern);
                                    // RATIONAL/SRATIONAL: numerator, denominator pairs
    std::string bytes;              // used instead of values when not empty (ASCII with
                                    // its zero, UNDEFINED, BYTE): written as is
    int64_t count = -1;             // -1: derived from values/bytes; else written as is
    int64_t offset = -1;            // >= 0: the value field holds this offset, and the
                                    // value itself is not written anywhere
};

enum class FixtureMakerNote { none, canon, nikon, fujifilm };

struct FixtureSpec {
    int width = 64, height = 48;

    // CFARepeatPatternDim and CFAPattern (row by row; 0 R, 1 G, 2 B). LibRaw
    // honours 2 columns with 2, 4 or 8 rows, and 6x6 (filters 9).
    int cfa_rows = 2, cfa_cols = 2;
    std::vector<uint8_t> cfa = {0, 1, 1, 2};

    // width * height samples, row-major; empty: fixture_sample()'s pattern.
    std::vector<uint16_t> samples;
    int bits_per_sample = 16;       // 16: plain shorts; 8..15: packed MSB first, rows byte-aligned

    // BlackLevelRepeatDim and BlackLevel (LONG); empty black: no BlackLevel tag.
    int black_rows = 1, black_cols = 1;
    std::vector<uint32_t> black = {0};
    uint32_t white = 16383;         // WhiteLevel (LONG); 0: tag absent

    std::vector<double> as_shot_neutral = {0.5, 1.0, 0.625};  // empty: tag absent
    // XYZ to camera, row by row (9 values); empty: tag absent.
    std::vector<double> color_matrix1 = {0.6461, -0.0907, -0.0882, -0.4300, 1.2184, 0.2378,
                                         -0.0819, 0.1944, 0.5931};
    std::vector<double> color_matrix2;
    int illuminant1 = 17, illuminant2 = 21;   // CalibrationIlluminant1/2 (0: absent)

    bool has_baseline_exposure = false;
    double baseline_exposure = 0;   // BaselineExposure, SRATIONAL with denominator 1000000

    // ActiveArea top, left, bottom, right: LibRaw's margins and visible size;
    // empty: absent, all visible. width/height stay the full raw size. Keep top
    // and left multiples of the pattern size: LibRaw rounds odd Bayer margins
    // up, and loses a six-by-six pattern whose margins are not multiples of 6.
    std::vector<uint32_t> active_area;
    // DefaultScale horizontal, vertical (LibRaw's pixel_aspect = h / v); empty: absent.
    std::vector<double> default_scale;

    int orientation = 1;            // 0: tag absent
    std::string make = "Canon", model = "Canon EOS 550D";
    std::string unique_camera_model;  // empty: tag absent
    std::string artist;               // IFD0 Artist; empty: absent

    // EXIF directory (always present, with ExifVersion); 0 or empty: tag absent.
    double exposure_time = 0;       // seconds; 1/N when that is exact enough
    double f_number = 0;
    int iso = 0;                    // ISOSpeedRatings, SHORT
    std::string date_time_original; // "YYYY:MM:DD HH:MM:SS"
    double focal_length = 0;

    // Maker note (EXIF 0x927C).
    FixtureMakerNote maker_note = FixtureMakerNote::none;
    // Canon: plain IFD in the file's byte order, offsets from the file start.
    // Entry 0x00A0: canon_processing_count values of type canon_processing_type
    // (SHORT or LONG), the 11th being the picture style (count < 11: no style).
    int canon_picture_style = 0x81;       // < 0: no 0x00A0 entry
    int canon_processing_count = 14;
    int canon_processing_type = 3;
    int canon_highlight_tone_priority = -1;  // entry 0x4018, 4 LONGs, the 4th; < 0: absent
    // Nikon: "Nikon\0" 02 10 00 00, its own TIFF header (offsets from it).
    bool nikon_big_endian = true;
    std::string nikon_picture_control_version = "0100";  // empty: no entry 0x0023
    std::string nikon_picture_control_name = "STANDARD";  // up to 19 characters
    // Fujifilm: "FUJIFILM" + LE offset 12, little-endian IFD, offsets from the note.
    int fuji_film_mode = 0x100;     // entry 0x1401, SHORT; < 0: absent
    std::vector<FixtureTag> maker_note_extra;  // added to (or replacing in) the note

    // Entries added to, or replacing same-numbered ones in, IFD0 / the EXIF directory.
    std::vector<FixtureTag> ifd0_extra, exif_extra;
    // The GPS directory (GPSInfo in IFD0) and the Interoperability directory
    // (0xA005 in the EXIF directory); empty: absent.
    std::vector<FixtureTag> gps, interop;
    int64_t gps_pointer = -1;       // >= 0: GPSInfo points there instead (8: back at IFD0)
    std::vector<uint16_t> omit_tags;  // dropped from IFD0 and the EXIF directory

    bool big_endian = false;        // "MM" instead of "II"
};

// A 6x6 pattern (the usual X-Trans layout) that LibRaw reads as filters 9.
FixtureSpec fixture_xtrans_spec();

// A Bayer file with a CFA pattern of `rows` (2, 4 or 8) rows by 2 columns:
// 4 rows gives a LibRaw filter code with equal 16-bit halves but differing
// bytes, 8 rows one with differing halves.
FixtureSpec fixture_cfa_rows_spec(int rows);

// In the three functions below (y, x) counts over the whole written image,
// ActiveArea margins included.

// Colour (0 R, 1 G, 2 B) of the cell at (y, x) of the written pattern.
int fixture_colour(const FixtureSpec &spec, int y, int x);

// Black level written for (y, x): the BlackLevel pattern repeated (0 without one).
uint32_t fixture_black(const FixtureSpec &spec, int y, int x);

// Sample written at (y, x): the given samples, else a deterministic
// pattern between the black level and the white level (and the bit depth).
uint16_t fixture_sample(const FixtureSpec &spec, int y, int x);

// A source with everything a camera writes: IFD0 text, full EXIF (lens,
// serial numbers, sub-seconds, time offsets, a 6.81 mm focal length), a GPS
// and an Interoperability directory, and the maker's note (Canon, Nikon or
// Fujifilm) with a serial number and a lens of its own.
FixtureSpec fixture_full_metadata_spec(FixtureMakerNote maker);

// Sources each with one piece of metadata spoilt, and the tag (of the EXIF
// directory; GPS: its GPSVersionID) that must not survive it: a huge count,
// a count past the end of the file, a count whose byte size wraps, a wrong
// type, offsets past the end, a maker note reaching outside the file, a GPS
// directory that is IFD0 again, one past the end of the file, a GPS value
// past the end.
struct FixtureMalformed {
    std::string name;
    uint16_t spoilt_tag;
    FixtureSpec spec;
};
std::vector<FixtureMalformed> fixture_malformed_metadata_specs();

// The whole file; "" when the description is inconsistent (sizes, pattern lengths).
std::string fixture_dng_bytes(const FixtureSpec &spec);

// Writes the file, the samples streamed row by row; false on any failure.
bool fixture_write(const std::string &path, const FixtureSpec &spec);

#endif
