// Pickle and PickleIterator: the wire layout byte for byte, the read rules,
// growth, read-only views, copies, FindNext and the fatal check of writing
// to a view.
#include "base/pickle.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Covers the payload alone, without the header or the fill after the last field. The uint8_t view
// lets bytes such as 0xFE compare as 254 rather than as a negative char.
Bytes PayloadBytes(const Pickle& pickle) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pickle.payload());
  return Bytes(p, p + pickle.payload_size());
}

// Starts at the header, so comparing two results also compares the stored payload_size.
Bytes AllBytes(const Pickle& pickle) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pickle.data());
  return Bytes(p, p + pickle.size());
}

// A buffer that a read-only view can point at.
std::string Raw(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PickleTest, WorkedLayoutsAreByteExact) {
  struct Case {
    const char* name;
    std::function<bool(Pickle*)> write;
    Bytes payload;
  };
  // Fields start on 4-byte boundaries, and the fill after a field is counted only once another
  // field follows. "string then int" is 4 length + 3 text + 1 fill + 4 int = 12 bytes, while
  // "string alone" stays at 7.
  const Case cases[] = {
      {"string then int",
       [](Pickle* p) { return p->WriteString("abc") && p->WriteInt(7); },
       {3, 0, 0, 0, 'a', 'b', 'c', 0, 7, 0, 0, 0}},
      {"string alone", [](Pickle* p) { return p->WriteString("abc"); },
       {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"empty string", [](Pickle* p) { return p->WriteString(""); }, {0, 0, 0, 0}},
      {"empty data", [](Pickle* p) { return p->WriteData(nullptr, 0); }, {0, 0, 0, 0}},
      {"bools", [](Pickle* p) { return p->WriteBool(true) && p->WriteBool(false); },
       {1, 0, 0, 0, 0, 0, 0, 0}},
      {"ints are little-endian",
       [](Pickle* p) { return p->WriteInt(0x01020304) && p->WriteInt(-2); },
       {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"uint32 through WriteInt",
       [](Pickle* p) { return p->WriteInt(static_cast<int>(0xFFFFFFF0u)); },
       {0xF0, 0xFF, 0xFF, 0xFF}},
      {"data of 5 then int",
       [](Pickle* p) { return p->WriteData("\x01\x02\x03\x04\x05", 5) && p->WriteInt(9); },
       {5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 9, 0, 0, 0}},
      {"raw bytes then int",
       [](Pickle* p) { return p->WriteBytes("xy", 2) && p->WriteInt(1); },
       {'x', 'y', 0, 0, 1, 0, 0, 0}},
      {"raw bytes of 4 need no fill",
       [](Pickle* p) { return p->WriteBytes("wxyz", 4) && p->WriteBytes("q", 1); },
       {'w', 'x', 'y', 'z', 'q'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pickle pickle;
    ASSERT_TRUE(c.write(&pickle));
    EXPECT_EQ(PayloadBytes(pickle), c.payload);
    // The header of a plain pickle is its payload_size alone, little-endian.
    Bytes all = AllBytes(pickle);
    ASSERT_EQ(all.size(), 4 + c.payload.size());
    // Rebuilds the number byte by byte, so the check does not depend on the byte order of the
    // machine: a payload of 12 must be stored as 12, 0, 0, 0.
    EXPECT_EQ(all[0] | all[1] << 8 | all[2] << 16 | all[3] << 24,
              static_cast<int>(c.payload.size()));
    // The zero fill after the last field is in the buffer, not in the size.
    for (size_t i = c.payload.size(); i % 4 != 0; ++i) {
      SCOPED_TRACE(i);
      // For "string alone" the payload is 7 bytes, so only index 7 is checked; a payload that is
      // already a multiple of 4 has no fill to check.
      EXPECT_EQ(pickle.payload()[i], 0);
    }
  }
}

// A requested size is rounded up to a multiple of 4 and never falls below 4: 5 gives 8, 18 gives
// 20 and 0 gives 4.
TEST(PickleTest, HeaderSizeIsRoundedAndZeroed) {
  const struct {
    int requested;
    size_t header;
  } cases[] = {{4, 4}, {5, 8}, {16, 16}, {18, 20}, {0, 4}, {100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    Pickle pickle(c.requested);
    EXPECT_EQ(pickle.header_size(), c.header);
    EXPECT_EQ(pickle.payload_size(), 0u);
    EXPECT_EQ(pickle.size(), c.header);
    EXPECT_EQ(pickle.capacity() % Pickle::kPayloadUnit, 0u);
    EXPECT_GE(pickle.capacity(), c.header);
    for (size_t i = 0; i < c.header; ++i) EXPECT_EQ(pickle.data()[i], 0) << i;
    ASSERT_TRUE(pickle.WriteInt(5));
    // Both pointers are fetched after the write, because a write may replace the buffer.
    EXPECT_EQ(pickle.payload(), pickle.data() + c.header);
  }
}

TEST(PickleTest, CapacityGrowsByDoublingInGranules) {
  // 16-byte header as a message has: 64 bytes hold 48 bytes of payload.
  Pickle pickle(16);
  EXPECT_EQ(pickle.capacity(), 64u);
  // Twelve ints take 48 bytes, which with the 16-byte header fill the 64 exactly; a full buffer
  // must not grow yet.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(pickle.WriteInt(i));
  EXPECT_EQ(pickle.size(), 64u);
  EXPECT_EQ(pickle.capacity(), 64u);
  // The thirteenth int needs 68 bytes, so the capacity doubles to 128.
  ASSERT_TRUE(pickle.WriteInt(12));
  EXPECT_EQ(pickle.capacity(), 128u);

  // A large field grows straight to what it needs, rounded up to 64.
  Pickle big(16);
  std::string data(1000, 'd');
  ASSERT_TRUE(big.WriteData(data.data(), 1000));
  // Header 16, length 4 and data 1000 make 1020 bytes. Doubling 64 to 128 would not be enough, so
  // the needed size decides and rounds up to 1024.
  EXPECT_EQ(big.size(), 16u + 4 + 1000);
  EXPECT_EQ(big.capacity(), 1024u);

  // Field by field, the capacity at least doubles whenever it changes, so
  // the number of reallocations is logarithmic.
  Pickle many(16);
  size_t last = many.capacity();
  int changes = 0;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(many.WriteInt(i));
    if (many.capacity() != last) {
      EXPECT_GE(many.capacity(), 2 * last);
      EXPECT_EQ(many.capacity() % Pickle::kPayloadUnit, 0u);
      last = many.capacity();
      ++changes;
    }
    ASSERT_LE(many.size(), many.capacity());
  }
  // The final size is 16 + 400000 = 400016 bytes. Thirteen doublings of 64 give 524288, which is
  // enough, so the limit leaves one change to spare.
  EXPECT_LE(changes, 14);
}

// A negative length must be refused before anything is stored. If WriteData wrote its length field
// first and failed afterwards, the snapshot comparison would catch it.
TEST(PickleTest, FailedWritesChangeNothing) {
  Pickle pickle(16);
  ASSERT_TRUE(pickle.WriteString("abc"));
  const Bytes before = AllBytes(pickle);
  const size_t capacity = pickle.capacity();
  EXPECT_FALSE(pickle.WriteData("x", -1));
  EXPECT_FALSE(pickle.WriteBytes("x", -1));
  EXPECT_EQ(AllBytes(pickle), before);
  EXPECT_EQ(pickle.capacity(), capacity);
}

TEST(PickleTest, AppendingItsOwnPayloadAcrossGrowth) {
  Pickle pickle(16);
  std::string text(40, 'a');
  // Varying letters make a shifted or repeated copy visible, which a run of equal characters would
  // hide.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  // 16 + 40 = 56 bytes still fit in 64, so the second write of 40 is the one that has to grow.
  // Since 40 is a multiple of 4, no fill separates the two halves.
  ASSERT_TRUE(pickle.WriteBytes(text.data(), static_cast<int>(text.size())));
  // The source lies in the buffer that the write replaces.
  ASSERT_TRUE(pickle.WriteBytes(pickle.payload(), static_cast<int>(pickle.payload_size())));
  EXPECT_GT(pickle.capacity(), 64u);
  EXPECT_EQ(std::string(pickle.payload(), pickle.payload_size()), text + text);
}

TEST(PickleIteratorTest, ReadsBackWhatWasWritten) {
  Pickle pickle;
  // The explicit length keeps the zero byte and the "b" after it; built from the literal alone,
  // the string would end at "a".
  std::string binary("a\0b", 3);
  ASSERT_TRUE(pickle.WriteBool(true));
  ASSERT_TRUE(pickle.WriteInt(-123456));
  ASSERT_TRUE(pickle.WriteString(binary));
  ASSERT_TRUE(pickle.WriteData("12345", 5));
  ASSERT_TRUE(pickle.WriteBytes("xyz", 3));
  ASSERT_TRUE(pickle.WriteBool(false));
  ASSERT_TRUE(pickle.WriteString(""));

  // The payload carries no type tags, so the reads must follow the order and types of the writes.
  PickleIterator iter(pickle);
  bool b = false;
  int i = 0;
  std::string s;
  const char* data = nullptr;
  int length = 0;
  EXPECT_TRUE(iter.ReadBool(&b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(iter.ReadInt(&i));
  EXPECT_EQ(i, -123456);
  EXPECT_TRUE(iter.ReadString(&s));
  EXPECT_EQ(s, binary);
  EXPECT_TRUE(iter.ReadData(&data, &length));
  EXPECT_EQ(std::string(data, length), "12345");
  // Reading never copies: the pointer is into the pickle's own buffer.
  EXPECT_GE(data, pickle.payload());
  EXPECT_LT(data, pickle.payload() + pickle.payload_size());
  // WriteBytes stores no length, so the reader has to know the 3 itself, unlike with ReadData.
  EXPECT_TRUE(iter.ReadBytes(&data, 3));
  EXPECT_EQ(std::string(data, 3), "xyz");
  EXPECT_TRUE(iter.ReadBool(&b));
  EXPECT_FALSE(b);
  // A non-empty start value proves that reading an empty string clears the output instead of
  // leaving it alone.
  s = "unchanged";
  EXPECT_TRUE(iter.ReadString(&s));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(iter.ReadInt(&i));
  EXPECT_FALSE(iter.ReadBool(&b));
}

// A plain pickle (4-byte header) viewed over the given payload bytes.
struct View {
  // The four header bytes are the payload size, lowest byte first. Total size minus payload size
  // is then 4, which the pickle takes as its header size.
  explicit View(const Bytes& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    raw = std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + Raw(payload);
  }
  // The pickle is built on a pointer into raw, so keep the View alive and raw unchanged while the
  // pickle is in use.
  Pickle pickle() const { return Pickle(raw.data(), static_cast<int>(raw.size())); }
  std::string raw;
};

// Any non-zero first byte reads as true, and the other three are ignored. The slot 0, 1, 0, 0
// would be 256 as an int, so reading the bool through an int would wrongly give true.
TEST(PickleIteratorTest, BoolTakesOnlyTheFirstByteOfItsSlot) {
  const struct {
    Bytes slot;
    bool expected;
  } cases[] = {
      {{1, 0, 0, 0}, true},    {{0, 1, 0, 0}, false},  // 0x00000100
      {{0, 0, 0, 1}, false},   {{0xFF, 0, 0, 0}, true},
      {{2, 0, 0, 0}, true},    {{0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.slot));
    View view(c.slot);
    Pickle pickle = view.pickle();
    PickleIterator iter(pickle);
    // Starts as the opposite of the expected value, so a read that succeeds without storing
    // anything fails the test.
    bool value = !c.expected;
    ASSERT_TRUE(iter.ReadBool(&value));
    EXPECT_EQ(value, c.expected);
  }
}

TEST(PickleIteratorTest, ShortReadsFailAndLeaveTheCursor) {
  // Three bytes remain: an int cannot be read, a bool can, from the same
  // place; after it the cursor has moved past everything.
  View view({7, 0, 0});
  Pickle pickle(view.raw.data(), static_cast<int>(view.raw.size()));
  PickleIterator iter(pickle);
  int i = 42;
  EXPECT_FALSE(iter.ReadInt(&i));
  EXPECT_EQ(i, 42);
  bool b = false;
  EXPECT_TRUE(iter.ReadBool(&b));
  EXPECT_TRUE(b);
  // The bool's slot would end at offset 4, but the payload has only 3 bytes, so the cursor must
  // stop at the end and leave nothing for the reads below.
  EXPECT_FALSE(iter.ReadBool(&b));
  const char* data = nullptr;
  EXPECT_FALSE(iter.ReadBytes(&data, 1));
  EXPECT_FALSE(iter.SkipBytes(1));
}

// The length is checked against the bytes that remain: 5 fails with 4 left. The huge length,
// 0x7FFFFFFF, must also fail without overflowing when it is rounded or added to a position.
TEST(PickleIteratorTest, BadLengthsFail) {
  struct Case {
    const char* name;
    Bytes payload;
    bool length_read;  // The cursor has moved past a readable length.
  };
  const Case cases[] = {
      {"no length", {}, false},
      {"short length", {1, 0}, false},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}, true},
      {"length beyond the end", {5, 0, 0, 0, 'a', 'b', 'c', 'd'}, true},
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b', 'c', 'd'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View view(c.payload);
    Pickle pickle = view.pickle();
    PickleIterator string_iter(pickle);
    // The two readers treat their outputs differently on failure: ReadString leaves the string as
    // it was, while ReadData resets the pointer to null and the length to 0.
    std::string s = "unchanged";
    EXPECT_FALSE(string_iter.ReadString(&s));
    EXPECT_EQ(s, "unchanged");
    PickleIterator data_iter(pickle);
    const char* data = "set";
    int length = 99;
    EXPECT_FALSE(data_iter.ReadData(&data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    // The next raw read shows where each failed read left its cursor: at offset 4 if the length
    // was readable, otherwise at the start.
    for (PickleIterator* iter : {&string_iter, &data_iter}) {
      const char* raw = nullptr;
      if (c.length_read) {
        ASSERT_TRUE(iter->ReadBytes(&raw, 4));
        EXPECT_EQ(raw, pickle.payload() + 4);
      } else {
        // Still at the start: all the bytes are there to take.
        ASSERT_TRUE(iter->ReadBytes(&raw, static_cast<int>(c.payload.size())));
        EXPECT_EQ(raw, pickle.payload());
      }
    }
  }
}

// The limit is the true payload size, not its rounded size: 7 bytes fail even though 6 rounds up
// to 8. A count of 0 succeeds and moves nothing.
TEST(PickleIteratorTest, ByteCountsAreChecked) {
  View view({1, 2, 3, 4, 5, 6});
  Pickle pickle = view.pickle();
  const struct {
    int n;
    bool ok;
  } cases[] = {{-1, false}, {0, true}, {5, true}, {6, true}, {7, false}, {INT32_MIN, false},
               {INT32_MAX, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Each count gets a fresh iterator for reading and another for skipping, so an earlier success
    // cannot shift a later case.
    PickleIterator read(pickle);
    const char* data = nullptr;
    EXPECT_EQ(read.ReadBytes(&data, c.n), c.ok);
    if (c.ok) {
      EXPECT_EQ(data, pickle.payload());
    }
    PickleIterator skip(pickle);
    EXPECT_EQ(skip.SkipBytes(c.n), c.ok);
  }
  // Skipping moves by whole 4-byte slots.
  PickleIterator iter(pickle);
  // Skipping 1 byte moves to offset 4. The 2 bytes there are the last of the 6, so the following
  // read of a single byte has to fail.
  ASSERT_TRUE(iter.SkipBytes(1));
  const char* data = nullptr;
  ASSERT_TRUE(iter.ReadBytes(&data, 2));
  EXPECT_EQ(data, pickle.payload() + 4);
  EXPECT_FALSE(iter.ReadBytes(&data, 1));
}

TEST(PickleIteratorTest, NothingToReadWithoutABuffer) {
  PickleIterator empty;
  std::string raw = "\x28\0\0\0" + std::string(16, 'x');  // 20 bytes claiming 40.
  Pickle invalid(raw.data(), static_cast<int>(raw.size()));
  PickleIterator from_invalid(invalid);
  // Both iterators have no bytes behind them: one was never given a pickle, the other got a view
  // that was rejected.
  for (PickleIterator* iter : {&empty, &from_invalid}) {
    bool b;
    int i;
    std::string s;
    const char* data;
    int length;
    EXPECT_FALSE(iter->ReadBool(&b));
    EXPECT_FALSE(iter->ReadInt(&i));
    EXPECT_FALSE(iter->ReadString(&s));
    EXPECT_FALSE(iter->ReadData(&data, &length));
    // A count of 0 fails here, although it succeeds on a pickle that has a buffer; success would
    // promise a usable pointer.
    EXPECT_FALSE(iter->ReadBytes(&data, 0));
    EXPECT_FALSE(iter->SkipBytes(0));
  }
}

// The header size is not stored but derived as total size minus payload_size, and must be a
// multiple of 4 and at least 4. So 12 - 4 gives 8, whereas 7 - 2 = 5 and 8 - 8 = 0 are rejected.
// In 32 bits, 8 - 0xFFFFFFFC wraps to 12, which looks valid, so the payload size must also be
// checked against the data.
TEST(PickleTest, ReadOnlyViewDerivesItsHeaderSize) {
  struct Case {
    const char* name;
    Bytes raw;
    size_t header_size;  // 0: no buffer.
  };
  const Case cases[] = {
      {"plain header", {4, 0, 0, 0, 1, 2, 3, 4}, 4},
      {"payload claims beyond the data", {40, 0, 0, 0, 1, 2, 3, 4}, 0},
      {"header not a multiple of 4", {2, 0, 0, 0, 1, 2, 3}, 0},
      {"fewer than 4 bytes", {0, 0, 0}, 0},
      {"payload is everything", {8, 0, 0, 0, 1, 2, 3, 4}, 0},
      {"longer header", {4, 0, 0, 0, 9, 9, 9, 9, 1, 2, 3, 4}, 8},
      {"payload size wraps", {0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = Raw(c.raw);
    Pickle view(raw.data(), static_cast<int>(raw.size()));
    // A rejected view keeps the read-only mark too; what tells it apart is its null data().
    EXPECT_EQ(view.capacity(), Pickle::kCapacityReadOnly);
    if (c.header_size == 0) {
      EXPECT_EQ(view.data(), nullptr);
      EXPECT_EQ(view.payload(), nullptr);
      EXPECT_EQ(view.size(), 0u);
      EXPECT_EQ(view.payload_size(), 0u);
    } else {
      EXPECT_EQ(view.data(), raw.data());  // No copy.
      EXPECT_EQ(view.header_size(), c.header_size);
      EXPECT_EQ(view.size(), raw.size());
      EXPECT_EQ(std::string(view.payload(), view.payload_size()), std::string("\1\2\3\4"));
    }
  }
  Pickle null_view(nullptr, 8);
  EXPECT_EQ(null_view.data(), nullptr);
  Pickle negative(reinterpret_cast<const char*>("abcd"), -4);
  EXPECT_EQ(negative.data(), nullptr);
}

TEST(PickleTest, CopiesAreWritableAndZeroFilled) {
  // A view over a 7-byte payload whose next byte, outside the view, is not
  // zero: the copy must supply its own fill before the next field.
  std::string raw = Raw({7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0xAA});
  // The length 11 covers the 4-byte header and the 7-byte payload and leaves the last byte, 0xAA,
  // just outside.
  Pickle view(raw.data(), 11);
  ASSERT_EQ(view.payload_size(), 7u);
  Pickle copy(view);
  EXPECT_NE(copy.data(), view.data());
  // The copy gets a buffer of its own, with its 11 bytes rounded up to 64, which is why it can be
  // written to.
  EXPECT_EQ(copy.capacity(), 64u);
  EXPECT_EQ(AllBytes(copy), AllBytes(view));
  ASSERT_TRUE(copy.WriteInt(7));
  // The int starts at payload offset 8, and the fill byte at offset 7 must be 0, not the 0xAA that
  // follows the viewed bytes.
  EXPECT_EQ(PayloadBytes(copy), (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0, 7, 0, 0, 0}));
  EXPECT_EQ(raw[11], '\xAA');  // The viewed bytes are untouched.

  // Copies of writable pickles, assignment (also onto itself and over a
  // view), and a copy of a pickle without a buffer.
  Pickle big(16);
  std::string data(200, 'z');
  ASSERT_TRUE(big.WriteData(data.data(), 200));
  Pickle big_copy(big);
  EXPECT_EQ(big_copy.capacity(), 256u);  // 220 rounded up to 64.
  EXPECT_EQ(AllBytes(big_copy), AllBytes(big));
  Pickle assigned(view);
  assigned = big;
  EXPECT_EQ(AllBytes(assigned), AllBytes(big));
  Pickle& alias = assigned;
  // The same object stands on both sides, so assignment must not release the buffer before it has
  // read from it.
  assigned = alias;
  EXPECT_EQ(AllBytes(assigned), AllBytes(big));
  Pickle over_view(raw.data(), 11);
  // Assignment has to replace the read-only mark along with the contents, or the write below would
  // hit the fatal check.
  over_view = big;
  EXPECT_NE(over_view.capacity(), Pickle::kCapacityReadOnly);
  EXPECT_TRUE(over_view.WriteInt(1));

  // Three bytes cannot hold a payload_size, so this view has no buffer. Its copy has none either,
  // and there a write returns false instead of ending the process.
  Pickle invalid(raw.data(), 3);
  Pickle invalid_copy(invalid);
  EXPECT_EQ(invalid_copy.data(), nullptr);
  EXPECT_FALSE(invalid_copy.WriteInt(1));
}

TEST(PickleTest, FindNext) {
  // A 16-byte header whose payload_size is 8: complete at 24 bytes.
  char buffer[32] = {8, 0, 0, 0};
  // From 24 to 32 available bytes the answer stays at buffer + 24: it marks the end of the first
  // pickle, not the end of the data.
  for (size_t available = 0; available <= sizeof(buffer); ++available) {
    SCOPED_TRACE(available);
    const char* next = Pickle::FindNext(16, buffer, buffer + available);
    if (available < 24)
      EXPECT_EQ(next, nullptr);
    else
      EXPECT_EQ(next, buffer + 24);
  }
  // A 4-byte header: the payload follows at once.
  EXPECT_EQ(Pickle::FindNext(4, buffer, buffer + 12), buffer + 12);
  EXPECT_EQ(Pickle::FindNext(4, buffer, buffer + 11), nullptr);
  // Fewer than 4 bytes, a reversed range and no range at all.
  EXPECT_EQ(Pickle::FindNext(0, buffer, buffer + 3), nullptr);
  EXPECT_EQ(Pickle::FindNext(16, buffer + 8, buffer), nullptr);
  EXPECT_EQ(Pickle::FindNext(16, nullptr, nullptr), nullptr);

  // A size that would wrap a 32-bit address range never looks complete.
  std::vector<char> large(1 << 16, 0);
  // Adding the 16-byte header in 32 bits would wrap these to 8, 0 and 15, all well inside the
  // 65536 bytes supplied, so a wrapped sum would look like a complete pickle.
  for (uint32_t claimed : {0xFFFFFFF8u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    for (int i = 0; i < 4; ++i) large[i] = static_cast<char>(claimed >> (8 * i));
    EXPECT_EQ(Pickle::FindNext(16, large.data(), large.data() + large.size()), nullptr);
  }
}

TEST(PickleDeathTest, WritingToAReadOnlyViewIsFatal) {
  // In this style the child process runs the test again from its start, so everything the
  // statement uses has to be set up inside this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string raw = Raw({4, 0, 0, 0, 1, 2, 3, 4});
  const struct {
    const char* name;
    std::function<void(Pickle*)> write;
  } cases[] = {
      {"int", [](Pickle* p) { p->WriteInt(1); }},
      {"string", [](Pickle* p) { p->WriteString("a"); }},
      {"bytes", [](Pickle* p) { p->WriteBytes("a", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process that must exit with code 1. The expected text includes
    // the line number of the check in pickle.cc, so moving that check means updating the pattern
    // here.
    EXPECT_EXIT(
        {
          Pickle view(raw.data(), static_cast<int>(raw.size()));
          c.write(&view);
        },
        testing::ExitedWithCode(1),
        "FATAL:pickle\\.cc\\(330\\)\\] Check failed: capacity_ != kCapacityReadOnly "
        "\\(4294967295 vs\\. 4294967295\\)");
  }
  EXPECT_EQ(raw, Raw({4, 0, 0, 0, 1, 2, 3, 4}));
}

}  // namespace
