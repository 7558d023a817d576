// The bounded IFD reader: what it reads of a directory in either byte order,
// and that an offset or count pointing out of the source is refused before
// the source is asked for a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "tiff/ifd_reader.h"

namespace {

void put(std::vector<uint8_t> &b, size_t at, uint32_t v, int bytes, bool big) {
    for (int i = 0; i < bytes; i++) b[at + i] = (uint8_t)(v >> (8 * (big ? bytes - 1 - i : i)));
}

// A header, then at 8 a directory of two entries: a SHORT inline, an ASCII
// of 6 bytes at 40.
std::vector<uint8_t> two_entries(bool big) {
    std::vector<uint8_t> b(46, 0);
    b[0] = b[1] = big ? 'M' : 'I';
    put(b, 2, 42, 2, big);
    put(b, 4, 8, 4, big);
    put(b, 8, 2, 2, big);
    put(b, 10, 274, 2, big), put(b, 12, 3, 2, big), put(b, 14, 1, 4, big), put(b, 18, 6, 2, big);
    put(b, 22, 305, 2, big), put(b, 24, 2, 2, big), put(b, 26, 6, 4, big), put(b, 30, 40, 4, big);
    return b;
}

struct Counted {
    const std::vector<uint8_t> *bytes;
    int reads;
};

bool counted_read(void *context, uint64_t offset, void *buffer, size_t length) {
    Counted *c = static_cast<Counted *>(context);
    c->reads++;
    memcpy(buffer, c->bytes->data() + offset, length);
    return true;
}

}  // namespace

TEST(IfdReader, ReadsEitherOrderFromMemoryOrThroughARead) {
    for (bool big : {true, false}) {
        std::vector<uint8_t> b = two_entries(big);
        Counted counted{&b, 0};
        IfdSource sources[2] = {ifd_memory_source(b.data(), 0, b.size(), ORDER_MM),
                                ifd_read_source(counted_read, &counted, 0, b.size())};
        for (IfdSource &s : sources) {
            uint32_t first = 0, count = 0;
            ASSERT_EQ(ifd_read_header(&s, 0, &first), IFD_OK);
            EXPECT_EQ(s.order, big ? ORDER_MM : ORDER_II);
            EXPECT_EQ(first, 8u);
            ASSERT_EQ(ifd_read_count(&s, first, &count), IFD_OK);
            EXPECT_EQ(count, 2u);
            IfdEntry e;
            ASSERT_EQ(ifd_read_entry(&s, first, 0, &e), IFD_OK);
            EXPECT_EQ(e.tag, 274);
            EXPECT_EQ(e.type, 3);
            EXPECT_EQ(ifd_value_offset(&e, 2, 0), 18u);  // in the entry
            ASSERT_EQ(ifd_read_entry(&s, first, 1, &e), IFD_OK);
            EXPECT_EQ(e.count, 6u);
            EXPECT_EQ(ifd_value_offset(&e, 6, 0), 40u);
            EXPECT_TRUE(ifd_inside(&s, 40, 6));
            EXPECT_FALSE(ifd_inside(&s, 40, 7));
        }
    }
}

TEST(IfdReader, NothingOutsideTheSourceIsAskedFor) {
    std::vector<uint8_t> b = two_entries(true);
    struct Case {
        const char *what;
        uint64_t begin, end;
        int header, count, entry1;
    } cases[] = {
        {"whole", 0, 46, IFD_OK, IFD_OK, IFD_OK},
        {"cut in the header", 0, 7, IFD_OUTSIDE, IFD_OUTSIDE, IFD_OUTSIDE},
        {"cut in the second entry", 0, 33, IFD_OK, IFD_OK, IFD_OUTSIDE},
        {"starting after the header", 8, 46, IFD_OUTSIDE, IFD_OK, IFD_OK},
    };
    for (const Case &c : cases) {
        Counted counted{&b, 0};
        IfdSource s = ifd_read_source(counted_read, &counted, c.begin, c.end);
        s.order = ORDER_MM;
        uint32_t first, count;
        IfdEntry e;
        int reads = 0;
        EXPECT_EQ(ifd_read_header(&s, 0, &first), c.header) << c.what;
        reads += c.header == IFD_OK;
        EXPECT_EQ(ifd_read_count(&s, 8, &count), c.count) << c.what;
        reads += c.count == IFD_OK;
        EXPECT_EQ(ifd_read_entry(&s, 8, 1, &e), c.entry1) << c.what;
        reads += c.entry1 == IFD_OK;
        EXPECT_EQ(counted.reads, reads) << c.what;
    }
    // A value's offset counted from a base below the source's start wraps
    // to one that is refused; a header that is not TIFF is not read as one.
    IfdSource s = ifd_memory_source(b.data(), 0, b.size(), ORDER_MM);
    IfdEntry e;
    ASSERT_EQ(ifd_read_entry(&s, 8, 1, &e), IFD_OK);
    EXPECT_FALSE(ifd_inside(&s, ifd_value_offset(&e, 6, (uint64_t)-100), 6));
    b[3] = 43;
    uint32_t first;
    EXPECT_EQ(ifd_read_header(&s, 0, &first), IFD_NOT_TIFF);
}
