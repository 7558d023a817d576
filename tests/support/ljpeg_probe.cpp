/*
 * Checks a lossless JPEG stream by having LibRaw decode it inside a minimal DNG built in memory.
 * The stream is stored once and every tile of a grid points to it, so the decoded copies can be
 * compared with each other as well as returned. The builder computes the file's layout before
 * writing any of it, which is why entries are complete and sorted first. A separate function
 * computes the samples expected of a tile that reaches beyond the image.
 */
#include "ljpeg_probe.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

namespace {

// The count is in units of the type, not in bytes: two shorts have count 2 and four bytes of
// value.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // big-endian bytes
};

void be16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}

void be32(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}

Entry shorts(uint16_t tag, std::vector<uint32_t> values) {
    Entry e{tag, 3, (uint32_t)values.size(), {}};
    for (uint32_t x : values) be16(e.value, x);
    return e;
}

Entry longs(uint16_t tag, std::vector<uint32_t> values) {
    Entry e{tag, 4, (uint32_t)values.size(), {}};
    for (uint32_t x : values) be32(e.value, x);
    return e;
}

// For ASCII values the string must already include its closing NUL, which the count covers; hence
// the explicit lengths at the calls.
Entry bytes(uint16_t tag, uint16_t type, std::string s) {
    Entry e{tag, type, (uint32_t)s.size(), std::vector<uint8_t>(s.begin(), s.end())};
    return e;
}

// Header, one directory with its values, then the stream, which every tile
// of an across x down grid shares.
std::vector<uint8_t> wrap(const uint8_t *stream, size_t size, int width, int length, int spp,
                          int across, int down) {
    const uint32_t tiles = (uint32_t)(across * down);
    std::vector<Entry> e = {
        longs(254, {0}),
        longs(256, {(uint32_t)(width * across)}),
        longs(257, {(uint32_t)(length * down)}),
        shorts(258, std::vector<uint32_t>(spp, 16)),
        shorts(259, {7}),
        shorts(262, {spp == 1 ? 32803u : 34892u}),
        bytes(271, 2, std::string("Canon\0", 6)),
        bytes(272, 2, std::string("Probe\0", 6)),
        shorts(277, {(uint32_t)spp}),
        shorts(284, {1}),
        longs(322, {(uint32_t)width}),
        longs(323, {(uint32_t)length}),
        longs(324, std::vector<uint32_t>(tiles, 0)),  // set below
        longs(325, std::vector<uint32_t>(tiles, (uint32_t)size)),
        bytes(50706, 1, std::string("\x01\x04\x00\x00", 4)),
        bytes(50707, 1, std::string("\x01\x01\x00\x00", 4)),
        bytes(50708, 2, std::string("Canon Probe\0", 12)),
        longs(50717, std::vector<uint32_t>(spp, 65535)),
    };
    if (spp == 1) {
        e.push_back(shorts(33421, {2, 2}));
        e.push_back(bytes(33422, 1, std::string("\x00\x01\x01\x02", 4)));
    }
    // TIFF wants directory entries in ascending tag order, and the CFA tags were appended after
    // higher ones.
    std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // The values start after the 8-byte header, a 2-byte count, 12 bytes per entry and a 4-byte
    // next-directory offset. The 20 entries of a CFA file put them at 8 + 2 + 240 + 4 = 254.
    uint32_t directory = 8, values = directory + 2 + 12 * (uint32_t)e.size() + 4;
    uint32_t end = values;
    // Values of up to four bytes sit in the entry itself. Longer ones take space here, rounded up
    // to an even length, so end becomes the offset of the stream.
    for (const Entry &x : e)
        if (x.value.size() > 4) end += (uint32_t)(x.value.size() + (x.value.size() & 1));
    // The placeholder offsets already had their final size, so filling them in does not move end.
    // All tiles get the same offset.
    for (Entry &x : e)
        if (x.tag == 324) {
            x.value.clear();
            for (uint32_t i = 0; i < tiles; i++) be32(x.value, end);
        }
    std::vector<uint8_t> f = {'M', 'M', 0, 42};
    be32(f, directory);
    be16(f, (uint32_t)e.size());
    // This has to advance in the same order and with the same rounding as the sum above and the
    // value loop below, or the entries would point at the wrong bytes.
    uint32_t cursor = values;
    for (const Entry &x : e) {
        be16(f, x.tag);
        be16(f, x.type);
        be32(f, x.count);
        if (x.value.size() > 4) {
            be32(f, cursor);
            cursor += (uint32_t)(x.value.size() + (x.value.size() & 1));
        } else {
            // Short values are left-justified and padded with zeros: the single short 7 becomes 00
            // 07 00 00.
            std::vector<uint8_t> v = x.value;
            v.resize(4, 0);
            f.insert(f.end(), v.begin(), v.end());
        }
    }
    be32(f, 0);
    for (const Entry &x : e)
        if (x.value.size() > 4) {
            f.insert(f.end(), x.value.begin(), x.value.end());
            if (x.value.size() & 1) f.push_back(0);
        }
    f.insert(f.end(), stream, stream + size);
    return f;
}

}  // namespace

bool ljpeg_probe_decode(const uint8_t *stream, size_t size, int width, int length,
                        int samples_per_pixel, std::vector<uint16_t> *samples,
                        std::string *error) {
    // LibRaw refuses images below 22 x 22, so the tile is repeated in a grid.
    // A grid of 4 tiles would be taken for a four-shot back, and a CFA image
    // two tiles wide takes another path in LibRaw 0.22: both are avoided.
    int across = (22 + width - 1) / width, down = (22 + length - 1) / length;
    // The counts are rounded up: a width of 16 gives (22 + 15) / 16 = 2 tiles, which a CFA image
    // turns into 3.
    if (samples_per_pixel == 1 && across == 2) across = 3;
    // A 2 x 2 grid becomes two across and three down, and 4 x 1 becomes 4 x 2.
    if (across * down == 4) down++;
    std::vector<uint8_t> file = wrap(stream, size, width, length, samples_per_pixel, across, down);
    // LibRaw reads from the buffer in place. The buffer is declared first and so is destroyed
    // after the processor.
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    int rc = raw->open_buffer(file.data(), file.size());
    if (rc == LIBRAW_SUCCESS) rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS) {
        *error = std::string("LibRaw: ") + libraw_strerror(rc);
        return false;
    }
    // unpack can return success although the decoder met bad data, so the error counter is checked
    // separately.
    if (raw->error_count() != 0) {
        *error = "LibRaw reports damaged data";
        return false;
    }
    const libraw_data_t &d = raw->imgdata;
    // The loops below index by the grid's dimensions, so they rely on this match.
    if (d.sizes.raw_width != width * across || d.sizes.raw_height != length * down) {
        *error = "LibRaw reads another size";
        return false;
    }
    if (samples_per_pixel == 1 ? !d.rawdata.raw_image : !d.rawdata.color4_image) {
        *error = samples_per_pixel == 1 ? "no CFA image" : "no linear image";
        return false;
    }
    // raw_pitch is in bytes: a CFA sample takes 2, and a color4_image pixel takes 8 because it
    // holds four 16-bit values, even when three are used.
    auto sample = [&](int y, int x, int k) -> uint16_t {
        if (samples_per_pixel == 1) return d.rawdata.raw_image[(size_t)y * (d.sizes.raw_pitch / 2) + x];
        return d.rawdata.color4_image[(size_t)y * (d.sizes.raw_pitch / 8) + x][k];
    };
    // The result is the top left tile. It is written before the copies are compared, so a mismatch
    // leaves it filled although the function returns false; earlier failures leave it untouched.
    samples->assign((size_t)width * length * samples_per_pixel, 0);
    for (int y = 0; y < length; y++)
        for (int x = 0; x < width; x++)
            for (int k = 0; k < samples_per_pixel; k++)
                (*samples)[((size_t)y * width + x) * samples_per_pixel + k] = sample(y, x, k);
    // Every copy of the tile must read the same.
    for (int ty = 0; ty < down; ty++)
        for (int tx = 0; tx < across; tx++)
            for (int y = 0; y < length; y++)
                for (int x = 0; x < width; x++)
                    for (int k = 0; k < samples_per_pixel; k++)
                        if (sample(ty * length + y, tx * width + x, k) !=
                            (*samples)[((size_t)y * width + x) * samples_per_pixel + k]) {
                            *error = "the copies of the tile read differently";
                            return false;
                        }
    return true;
}

// Extends the valid samples to a full tile. To the right, the last group of components samples
// repeats; below, each row is built from the last valid row's first group. For CFA data with valid
// width 4 and tile width 7, a row a b c d becomes a b c d c d c, and the rows under the last one
// read a b a b a b a.
std::vector<uint16_t> ljpeg_padded_tile(const std::vector<uint16_t> &inside, int samples_per_pixel,
                                        int width, int length, int valid_width, int valid_height) {
    const int spp = samples_per_pixel, components = spp == 1 ? 2 : 3, row = width * spp;
    std::vector<uint16_t> t((size_t)row * length);
    for (int y = 0; y < length; y++)
        for (int i = 0; i < row; i++) {
            const int sy = std::min(y, valid_height - 1);
            // Rows below the image count only their first group as given, so the padding rule
            // fills the rest of the row from it.
            const int in_row = y < valid_height ? valid_width * spp : std::min(valid_width * spp, components);
            int si = i;
            if (si >= in_row)
                si = in_row > components ? in_row - components + (i - in_row) % components
                                         : std::min(i % components, in_row - 1);
            // The source is packed at the valid width, not the tile width, so the two sides use
            // different strides.
            t[(size_t)y * row + i] = inside[(size_t)sy * valid_width * spp + si];
        }
    return t;
}
