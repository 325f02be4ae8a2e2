/*
 * Exercises the channels of the text layer through real files: opening by a blank-padded name,
 * asking for that name, reading integers, closing one channel and closing all at the end of a run.
 * Each test gets a temporary folder from the fixture and builds its own Harness, whose layer does
 * the work and whose err() holds the report of a failed run. A failure surfaces as the exception
 * Ended, and the tests then compare the report's text exactly. Where files must be released, the
 * open descriptors on the path are counted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::Harness;

// Also the number that the expected reports show as "unit 1".
constexpr int data_channel = 1;
constexpr std::size_t name_length = 79;

// A fresh folder for the files of one test.
class Channels : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and the
  // pattern then holds the name of the folder made.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "textio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Binary mode keeps the bytes as given, which the tests of line ends and of a last line without
  // one depend on.
  std::string file_with(const std::string& file, const std::string& content) {
    const std::string path = (folder_ / file).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Only builds the path and creates nothing; it also serves to spell the path of a file that
  // already exists.
  std::string missing(const std::string& file) const { return (folder_ / file).string(); }
  std::string folder() const { return folder_.string(); }

  // Reads one integer from the data channel; false if the run ended, its report then on err.
  static bool read_one(Harness& h, std::int32_t& value) {
    try {
      h.layer().read(data_channel, {integer(value)});
      return true;
    } catch (const Ended&) {
      return false;
    }
  }

 private:
  std::filesystem::path folder_;
};

// The resize pads a short name with blanks but would cut one longer than 79 characters, so the
// temporary folder's path has to leave room for the file name.
std::string padded_name(const std::string& name) {
  std::string buffer = name;
  buffer.resize(name_length, ' ');
  return buffer;
}

// Each read takes one integer and drops the rest of its line: from "1 2" and "3 4" come 1 and then
// 3.
TEST_F(Channels, OpenReadsTheFileAndInquiryGivesTheNameBack) {
  const std::string path = file_with("data.txt", "1 2\n3 4\n");
  Harness h;
  h.layer().open(data_channel, padded_name(path));
  std::array<char, name_length> name{};
  h.layer().inquire_name(data_channel, name.data(), name.size());
  EXPECT_EQ(std::string(name.data(), name.size()), padded_name(path));
  std::int32_t value = 0;
  ASSERT_TRUE(read_one(h, value));
  EXPECT_EQ(value, 1);
  ASSERT_TRUE(read_one(h, value));
  EXPECT_EQ(value, 3);
}

// Neither channel was opened with a name here, so the three characters must survive both
// inquiries.
TEST_F(Channels, InquiryOfAnUnnamedChannelLeavesTheVariable) {
  Harness h;
  std::array<char, 3> name = {'a', 'b', 'c'};
  h.layer().inquire_name(input_channel, name.data(), name.size());
  h.layer().inquire_name(data_channel, name.data(), name.size());
  EXPECT_EQ(std::string(name.data(), name.size()), "abc");
}

// The report of a missing data file, after the read of its name.
TEST_F(Channels, OpenOfAMissingFileGivesTheFourLineReport) {
  const std::string path = missing("mydata.txt");
  Harness h("'" + path + "'\n");
  std::array<char, name_length> fname{};
  // This list read is what the report's "last format" and "lately reading" lines reflect; a run
  // that opens without reading first, as in the next test, reports "lately writing" and no format.
  h.layer().read(input_channel, {text(fname.data(), fname.size())});
  EXPECT_THROW(h.layer().open(data_channel, std::string_view(fname.data(), fname.size())), Ended);
  EXPECT_EQ(h.err(), "open: No such file or directory\n"
                     "apparent state: unit 1 named " + path + "\n"
                     "last format: list io\n"
                     "lately reading sequential formatted external IO\n");
}

TEST_F(Channels, OpenKeepsLeadingBlanksOfTheName) {
  const std::string path = file_with("x", "1\n");
  Harness h;
  // The file exists, so the open could succeed only if the leading blank were trimmed. The report
  // shows that blank as a second space after "named", while the two trailing blanks are gone.
  EXPECT_THROW(h.layer().open(2, " " + path + "  "), Ended);
  EXPECT_EQ(h.err(), "open: No such file or directory\n"
                     "apparent state: unit 2 named  " + path + "\n"
                     "lately writing sequential formatted external IO\n");
}

TEST_F(Channels, ANameWithANulByteOpensNoFileNamedByItsStart) {
  const std::string path = file_with("data.txt", "1\n");
  Harness h;
  // A C string ends at the NUL, so passing this name straight to the system would open the
  // existing data.txt.
  EXPECT_THROW(h.layer().open(data_channel, path + std::string(1, '\0') + "junk"), Ended);
  EXPECT_EQ(h.first_err_line(), "open: No such file or directory");
}

TEST_F(Channels, OpenOfABlankNameFails) {
  Harness h;
  EXPECT_THROW(h.layer().open(3, padded_name("")), Ended);
  EXPECT_EQ(h.err(), "open: null file name\n"
                     "apparent state: unit 3 named \n"
                     "lately writing sequential formatted external IO\n");
}

TEST_F(Channels, ReadOfAFolderFailsWithTheSystemText) {
  Harness h;
  // Opening the folder succeeds; the error comes only with the first read.
  h.layer().open(data_channel, folder());
  std::int32_t value = 0;
  EXPECT_FALSE(read_one(h, value));
  EXPECT_EQ(h.first_err_line(), "list in: Is a directory");
}

TEST_F(Channels, LastLineWithoutLineEndIsReadThenTheNextReadFailsAtItsStart) {
  Harness h;
  h.layer().open(data_channel, file_with("data.txt", "5\n6"));
  std::int32_t value = 0;
  ASSERT_TRUE(read_one(h, value));
  ASSERT_TRUE(read_one(h, value));
  EXPECT_EQ(value, 6);
  // The 6 was ended by the end of the file itself, so the next read fails before it starts on its
  // list.
  EXPECT_FALSE(read_one(h, value));
  EXPECT_EQ(h.first_err_line(), "read start: end of file");
}

TEST_F(Channels, ReadAfterAFinishedLastLineFailsInTheList) {
  Harness h;
  h.layer().open(data_channel, file_with("data.txt", "5\n"));
  std::int32_t value = 0;
  ASSERT_TRUE(read_one(h, value));
  // Here the 5 was ended by its line feed, so the next read does start and meets the end while
  // looking for a value: "list in" instead of "read start".
  EXPECT_FALSE(read_one(h, value));
  EXPECT_EQ(h.err(), "list in: end of file\n"
                     "apparent state: unit 1 named " + missing("data.txt") + "\n"
                     "last format: list io\n"
                     "lately reading sequential formatted external IO\n");
}

TEST_F(Channels, CarriageReturnLineEndsReadLikeLineFeeds) {
  Harness h;
  h.layer().open(data_channel, file_with("data.txt", "1 9\r\n\r\n2\r\n"));
  std::int32_t first = 0;
  std::int32_t second = 0;
  ASSERT_TRUE(read_one(h, first));
  // Passes over the rest of the first line, the 9, and the empty line before it finds 2.
  ASSERT_TRUE(read_one(h, second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_FALSE(read_one(h, first));
  EXPECT_EQ(h.first_err_line(), "list in: end of file");
}

// Never opened, or opened and closed again: the read fails before it takes any character.
TEST_F(Channels, ReadOfAChannelNotConnectedFailsAtItsStart) {
  const std::string path = file_with("data.txt", "5\n");
  for (const bool opened_before : {false, true}) {
    for (const int channel : {data_channel, 99}) {
      Harness h;
      if (opened_before) {
        h.layer().open(channel, path);
        h.layer().close(channel);
      }
      // A value that the file does not hold, so that any write by the failing read would show.
      std::int32_t value = 17;
      EXPECT_THROW(h.layer().read(channel, {integer(value)}), Ended);
      EXPECT_EQ(h.err(), "read start: Bad file descriptor\n"
                         "apparent state: unit " + std::to_string(channel) + " (unnamed)\n"
                         "last format: list io\n"
                         "lately reading sequential formatted external IO\n")
          << "channel " << channel << (opened_before ? ", closed" : ", never opened");
      EXPECT_EQ(value, 17);
    }
  }
}

TEST_F(Channels, CloseReleasesTheFile) {
  const std::string path = file_with("data.txt", "1\n");
  Harness h;
  h.layer().open(data_channel, path);
  EXPECT_EQ(testing::descriptors_on(path), 1);
  // The second open must let go of the first descriptor, so the count stays at 1 instead of rising
  // to 2.
  h.layer().open(data_channel, path);
  EXPECT_EQ(testing::descriptors_on(path), 1) << "opening an open channel again";
  h.layer().close(data_channel);
  EXPECT_EQ(testing::descriptors_on(path), 0);
}

TEST_F(Channels, CloseClearsTheEndMark) {
  // Without a line end, reading the 5 runs into the end of the file; were that mark kept over the
  // close, the read after reopening would fail at its start.
  const std::string path = file_with("data.txt", "5");
  Harness h;
  h.layer().open(data_channel, path);
  std::int32_t value = 0;
  ASSERT_TRUE(read_one(h, value));
  h.layer().close(data_channel);
  // Closing a channel already closed must do no harm.
  h.layer().close(data_channel);
  h.layer().open(data_channel, path);
  // Reset so that the 5 checked below cannot be left over from the first read.
  value = 0;
  ASSERT_TRUE(read_one(h, value));
  EXPECT_EQ(value, 5);
}

TEST_F(Channels, EndOfRunClosingRunsOnce) {
  const std::string path = file_with("data.txt", "1\n2\n");
  Harness h;
  for (const int channel : {1, 2, 3, 4, 98}) h.layer().open(channel, path);
  EXPECT_EQ(testing::descriptors_on(path), 5);
  h.layer().close_all();
  EXPECT_EQ(testing::descriptors_on(path), 0);
  std::array<char, 4> name = {'-', '-', '-', '-'};
  h.layer().inquire_name(data_channel, name.data(), name.size());
  EXPECT_EQ(std::string(name.data(), name.size()), "----");
  h.layer().open(data_channel, path);
  // The first close_all released all five files; this second one must do nothing, so the channel
  // opened in between keeps its descriptor and can still be read.
  h.layer().close_all();
  EXPECT_EQ(testing::descriptors_on(path), 1);
  std::int32_t value = 0;
  ASSERT_TRUE(read_one(h, value));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace sacorr::textio
