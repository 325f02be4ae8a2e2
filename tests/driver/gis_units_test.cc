// The units of a GIS file as they cross the pipe from the GIS reader: every value back with its
// bits (NaN payloads, signed zeros, the largest ids), and any record cut short or of another
// shape refused rather than read as units.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "driver/gis_units.h"

namespace sacorr::driver::gis {
namespace {

// Builds three units. Each column holds one value per id, and there are two more columns than
// names: four for two names. The refusal test breaks exactly these two relations, so a new name
// here needs a new column too.
Units sample() {
  Units units;
  units.layout = Layout::raster;
  units.system = System::projected;
  units.system_name = "WGS 84 / UTM zone 33N";
  units.linear_unit = "metre";
  // The line break inside the second name shows that a name's end is not found by looking for a
  // newline.
  units.names = {"ndvi", "rain\nfall"};
  units.width = 12;
  units.height = 9;
  units.origin_x = 400000.0;
  units.origin_y = -0.0;
  units.cell_width = 0.1;
  units.cell_height = -30.0;
  // The values are ones a detour through text or arithmetic could change: a negative zero, the
  // subnormal 1e-310, the largest double, a fraction with no exact binary form, and a NaN with
  // payload bits.
  units.columns = {{400500.0, -0.0, 1e-310},
                   {6500500.0, 2.0, 3.0},
                   {std::numeric_limits<double>::max(), 0.5, -1.0 / 3.0},
                   {std::bit_cast<double>(0x7ff8dead00000000ULL), 1.0, 2.0}};
  // The largest 64-bit id has no exact double, so passing ids through a double would round it to
  // 2^63.
  units.ids = {0, 7, std::numeric_limits<std::int64_t>::max()};
  units.left_out = 2;
  units.first_left_out = {1, 5};
  return units;
}

TEST(GisUnits, EveryValueCrossesWithItsBits) {
  const Units sent = sample();
  const std::optional<Units> got = decode(encode(sent));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->layout, sent.layout);
  EXPECT_EQ(got->system, sent.system);
  EXPECT_EQ(got->system_name, sent.system_name);
  EXPECT_EQ(got->linear_unit, sent.linear_unit);
  EXPECT_EQ(got->names, sent.names);
  EXPECT_EQ(got->width, sent.width);
  EXPECT_EQ(got->height, sent.height);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got->origin_x), std::bit_cast<std::uint64_t>(sent.origin_x));
  // Plain equality holds between -0.0 and 0.0, so a lost sign shows only in the bits.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got->origin_y), std::bit_cast<std::uint64_t>(sent.origin_y));
  EXPECT_EQ(got->cell_width, sent.cell_width);
  EXPECT_EQ(got->cell_height, sent.cell_height);
  ASSERT_EQ(got->columns.size(), sent.columns.size());
  for (std::size_t c = 0; c < sent.columns.size(); ++c) {
    for (std::size_t i = 0; i < sent.columns[c].size(); ++i) {
      // A NaN is unequal even to itself, so comparing the doubles would fail on the fourth column
      // however well it crossed.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got->columns[c][i]),
                std::bit_cast<std::uint64_t>(sent.columns[c][i]))
          << "column " << c << ", unit " << i;
    }
  }
  EXPECT_EQ(got->ids, sent.ids);
  EXPECT_EQ(got->left_out, sent.left_out);
  EXPECT_EQ(got->first_left_out, sent.first_left_out);
}

TEST(GisUnits, NoUnitsCrossAsNoUnits) {
  Units empty;
  empty.names = {"a", "b"};
  empty.columns.assign(4, {});
  const std::optional<Units> got = decode(encode(empty));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ids.empty());
  EXPECT_EQ(got->columns.size(), 4u);
}

TEST(GisUnits, RecordsCutShortOrOfAnotherShapeAreRefused) {
  const std::string bytes = encode(sample());
  // Takes every proper prefix, from the empty string to one byte short of the whole record.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(decode(bytes.substr(0, size))) << "cut to " << size << " bytes";
  }
  EXPECT_FALSE(decode(bytes + "x")) << "a byte after the record";
  Units ragged = sample();
  // Leaves two values against three ids; encode still has to write the record, since the refusal
  // is expected of decode.
  ragged.columns[3].pop_back();
  EXPECT_FALSE(decode(encode(ragged))) << "a column shorter than the ids";
  Units unnamed = sample();
  unnamed.names.pop_back();
  EXPECT_FALSE(decode(encode(unnamed))) << "a variable without its name";
  std::string unknown = bytes;
  // The index is the length of the opening text, 13, so the byte changed is the one just after it,
  // the layout. If that text changes in the encoder, this literal must change with it, or another
  // byte is altered.
  unknown[std::string("sacorr-gis 2\n").size()] = 7;
  EXPECT_FALSE(decode(unknown)) << "a layout that is neither points nor raster";
}

}  // namespace
}  // namespace sacorr::driver::gis
