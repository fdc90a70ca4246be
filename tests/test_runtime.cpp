// Tests of the shared layer: edit descriptors, formats, free-format I/O, fixed text, channels, stops.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <cstring>
#include <string_view>
#include <vector>

#include "channels.h"
#include "runtime.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes running side by side apart. Within one process
// the same name gives the same directory, and creating it again is no error, so a test that counts
// entries must find it empty. For that reason the tests remove the directory before they ask for
// that name again.
std::string temp_dir(const std::string& name) {
    fs::path p = fs::path(testing::TempDir()) / ("norvane_rt_" + name + "_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p.string();
}

// Reads the bytes unchanged up to the end of the file. A file that can't be opened yields an empty
// string, not an error, so comparing with non-empty text also shows that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct i_case { std::int64_t v; int w, m; const char* want; };
TEST(EditDescriptors, Integer) {
    const i_case cases[] = {
        {0, 6, 1, "     0"},      {1998, 6, 1, "  1998"},   {-42, 6, 1, "   -42"},
        {123456, 6, 1, "123456"}, {1234567, 6, 1, "******"}, {-12345, 5, 1, "*****"},
        {5, 2, 2, "05"},          {850, 4, 4, "0850"},       {12345, 4, 4, "****"},
        {-5, 4, 4, "****"},       {-5, 5, 4, "-0005"},       {0, 3, 0, "   "},
        {7, 0, 1, "7"},           {-7, 0, 1, "-7"},
        // every digit asked for, however many
        {7, 60, 50, "          00000000000000000000000000000000000000000000000007"},
        {-7, 0, 48, "-000000000000000000000000000000000000000000000007"},
        {INT64_MIN, 0, 1, "-9223372036854775808"},
        {7, 49, 49, "0000000000000000000000000000000000000000000000007"},
        {7, 48, 49, "************************************************"},
    };
    // The put functions append to the buffer, so each case needs a new one, or the view would also
    // hold the results of the cases before it.
    for (const auto& c : cases) {
        rt::line_buffer line;
        rt::put_i(line, c.v, c.w, c.m);
        EXPECT_EQ(line.view(), c.want) << c.v << " I" << c.w << "." << c.m;
    }
}

// w is the full width, with sign and point, and d the digits after the point. For 0.5 with d = 4
// the text "0.5000" needs six places, so width 5 drops the leading zero. For -0.5 even "-.5000"
// needs six, so width 5 gives asterisks. With d = 0 the zero is the sole digit and can't be
// dropped, so 0.3 in width 1 gives "*".
struct f_case { float v; int w, d; const char* want; };
TEST(EditDescriptors, FixedPoint) {
    const f_case cases[] = {
        // ordinary values
        {1.5f, 10, 4, "    1.5000"}, {-19.875f, 10, 4, "  -19.8750"}, {30000.0f, 10, 1, "   30000.0"},
        {0.125f, 10, 4, "    0.1250"}, {-3.25f, 10, 1, "      -3.2"},
        // negative values that round to zero keep their sign; negative zero too
        {-0.00001f, 10, 4, "   -0.0000"}, {0.00001f, 10, 4, "    0.0000"}, {-0.0f, 10, 4, "   -0.0000"},
        {-0.04f, 4, 1, "-0.0"},
        // too wide: asterisks; the optional leading zero goes first
        {123456.7f, 10, 4, "**********"}, {12345678.0f, 10, 1, "12345678.0"}, {123456789.0f, 10, 1, "**********"}, {0.5f, 5, 4, ".5000"},
        {-0.5f, 6, 4, "-.5000"}, {-0.5f, 5, 4, "*****"}, {-0.3f, 2, 0, "**"}, {0.3f, 1, 0, "*"},
        {0.3f, 2, 0, "0."},
        // rounding of the exact binary value, ties to even
        {0.03125f, 10, 4, "    0.0312"}, {0.09375f, 10, 4, "    0.0938"}, {2.5f, 3, 0, " 2."},
        {3.5f, 3, 0, " 4."}, {0.1f, 12, 9, " 0.100000001"}, {1e20f, 30, 2, "      100000002004087734272.00"},
        {2.675f, 6, 2, "  2.67"},  // 2.675f is 2.67499995...
    };
    for (const auto& c : cases) {
        rt::line_buffer line;
        rt::put_f(line, c.v, c.w, c.d);
        EXPECT_EQ(line.view(), c.want) << c.v << " F" << c.w << "." << c.d;
    }
    // Three fields go into one buffer, 10 + 10 + 2 characters. NaN and the infinities are
    // right-justified like numbers, and "Infinity" does not fit in two places, so its field is
    // filled with asterisks.
    rt::line_buffer line;
    rt::put_f(line, std::numeric_limits<float>::quiet_NaN(), 10, 4);
    rt::put_f(line, -std::numeric_limits<float>::infinity(), 10, 4);
    rt::put_f(line, std::numeric_limits<float>::infinity(), 2, 1);
    EXPECT_EQ(line.view(), "       NaN -Infinity**");
}

// k is the scale factor, the P of the format. With k = 1 one digit stands before the point, with k
// = 0 none but an optional zero. Thus 1234.5 with d = 3 and k = 0 is "0.123E+04", nine characters,
// and width 8 leaves out the zero. Rounding may move the exponent: 9.999996 with five decimals
// becomes 10.00000 and is written as 1.00000E+01.
struct e_case { float v; int w, d, k; const char* want; };
TEST(EditDescriptors, Scientific) {
    const e_case cases[] = {
        {1234.567f, 15, 5, 1, "    1.23457E+03"}, {0.0f, 15, 5, 1, "    0.00000E+00"},
        {-1e-10f, 15, 5, 1, "   -1.00000E-10"}, {2.0f / 3.0f, 15, 4, 1, "     6.6667E-01"},
        {1.0f, 11, 3, 1, "  1.000E+00"},       {-0.0f, 14, 5, 1, "  -0.00000E+00"},
        {9.999996f, 15, 5, 1, "    1.00000E+01"}, {3.0e38f, 12, 5, 1, " 3.00000E+38"},
        {1234.5f, 10, 3, 0, " 0.123E+04"},     {1234.5f, 9, 3, 0, "0.123E+04"}, {1234.5f, 8, 3, 0, ".123E+04"},
        {1234.567f, 8, 5, 1, "********"},      {1.25f, 11, 1, 1, "    1.2E+00"},  // tie to even
    };
    for (const auto& c : cases) {
        rt::line_buffer line;
        rt::put_e(line, c.v, c.w, c.d, c.k);
        EXPECT_EQ(line.view(), c.want) << c.v << " " << c.k << "PE" << c.w << "." << c.d;
    }
}

// A text shorter than its width is moved to the right, "V1" in 5 giving "   V1", and a longer one
// keeps its first characters, "abcdef" in 3 giving "abc". Without a width the text is written in
// full.
TEST(EditDescriptors, Text) {
    rt::line_buffer line;
    rt::put_a(line, "V1", 5);
    rt::put_a(line, "abcdef", 3);
    rt::put_x(line, 2);
    rt::put_a(line, "z");
    EXPECT_EQ(line.view(), "   V1abc  z");
}

struct fmt_case { const char* format; std::string (*run)(const char*); const char* want; };
TEST(FormattedOutput, Formats) {
    using rt::format_to_string;
    // The result holds the line end of each record, so every expected text closes with a newline.
    // The number has seven digits, so i9 puts two blanks before it, in addition to the two in the
    // quoted text.
    EXPECT_EQ(format_to_string("(\"reading...  \",i9,\" points\")", {4096000}), "reading...    4096000 points\n");
    EXPECT_EQ(format_to_string("(\"read !!!     \",i3,\" %\")", {100}), "read !!!     100 %\n");
    EXPECT_EQ(format_to_string("(i6)", {1998}), "  1998\n");
    // Descriptor letters count alike in either case, and a repeat count takes one item each time:
    // the first three values go to F10.4, the next three to f10.1. The tie 1.25 goes to the even
    // digit, 1.2.
    EXPECT_EQ(format_to_string("(3F10.4, 3f10.1)", {1.0f, -0.00001f, 20.0f, 1.25f, -3.0f, 0.0f}),
              "    1.0000   -0.0000   20.0000       1.2      -3.0       0.0\n");
    // slashes make empty records; the final parenthesis ends the last one
    EXPECT_EQ(format_to_string("(//1X, 'IYEAR=',I4,         /,6X,'USED=',I4,/)", {1964, 1965}),
              "\n\n IYEAR=1964\n      USED=1965\n\n");
    // A number too wide for its field fills that field with asterisks, and the rest of the format
    // goes on as usual; it is not a run-time error.
    EXPECT_EQ(format_to_string("(//1X, 'IYEAR=',I4,/,6X,'USED=',I4,/)", {123456, 1965}),
              "\n\n IYEAR=****\n      USED=1965\n\n");
    EXPECT_EQ(format_to_string("(' * warn: year=',i4.4,             ' only, result for ',i4.4)", {850, 1900}),
              " * warn: year=0850 only, result for 1900\n");
    EXPECT_EQ(format_to_string("(i2.2,':',i2.2,':',i2.2)", {7, 5, 9}), "07:05:09\n");
    // Blanks between a descriptor and the next comma have no meaning. Plain i2 pads 9 with a
    // blank, where i2.2 would write 09.
    EXPECT_EQ(format_to_string("(i2  ,':',i2.2,':',i2.2)", {9, 5, 30}), " 9:05:30\n");
    EXPECT_EQ(format_to_string("(a,f4.1,2a)", {"  Version ", 3.3f, " - ", "Nov 2021      "}),
              "  Version  3.3 - Nov 2021      \n");
    // output stops at the first data descriptor without an item; nX alone adds nothing
    EXPECT_EQ(format_to_string("(1x,a)", {}), "\n");
    EXPECT_EQ(format_to_string("(3(1x,a,1Pe14.5))", {}), "\n");
    // The one item is used up by the first a, so output stops at the e14.5 after it. With two
    // items, as in the next case, it stops at the a of the second round, and the 1x already passed
    // there leaves no trailing blank.
    EXPECT_EQ(format_to_string("(3(1x,a,1Pe14.5))", {"title:"}), " title:\n");
    EXPECT_EQ(format_to_string("(3(1x,a,1Pe14.5))", {"V1.V2 =", 0.0f}), " V1.V2 =   0.00000E+00\n");
    EXPECT_EQ(format_to_string("(1x,a,3(1Pe16.5))", {"V1XV2 =", 1.0f, -2.0f, 0.5f}),
              " V1XV2 =     1.00000E+00    -2.00000E+00     5.00000E-01\n");
    EXPECT_EQ(format_to_string("(11x,3(1Pe15.5))", {1.0f, 0.0f, 0.0f}),
              "               1.00000E+00    0.00000E+00    0.00000E+00\n");
    EXPECT_EQ(format_to_string("(1x,a,3a15  )", {"   ", "V1", "V2", "V3"}),
              "                 V1             V2             V3\n");
    EXPECT_EQ(format_to_string("(1x,a,3f15.4)", {"theta ", 90.0f, 0.0f, 180.0f}),
              " theta         90.0000         0.0000       180.0000\n");
    // items left at the end: the format is used again from its last outer group, on a new record
    EXPECT_EQ(format_to_string("(1x,3i3)", {1, 2, 3, 4, 5}), "   1  2  3\n   4  5\n");
    // The round after the first starts at the group 2(i2), not at the start of the format, so the
    // 'x' is not written again and the third item stands alone on its record. In the case before
    // there is no inner group, so the whole format is used again, with its leading blank.
    EXPECT_EQ(format_to_string("('x',2(i2))", {1, 2, 3}), "x 1 2\n 3\n");
    EXPECT_EQ(format_to_string("('A''s')", {}), "A's\n");
}

TEST(FormattedOutput, BadFormatsAreRunTimeErrors) {
    // In order: an unknown descriptor letter, an integer descriptor without a width, a fixed-point
    // one without its decimals, and a format without its opening and one without its closing
    // parenthesis.
    const char* bad[] = {"(1x,q3)", "(i)", "(f10)", "1x,a", "(1x,a"};
    for (const char* f : bad) {
        auto res = test_support::run_to_stop([&] { rt::format_to_string(f, {1}); });
        EXPECT_TRUE(res.stopped) << f;
        EXPECT_EQ(res.info.status, rt::exit_runtime) << f;
        EXPECT_NE(res.err.find("bad format"), std::string::npos) << f;
    }
    auto res = test_support::run_to_stop([] { rt::format_to_string("(i5)", {1.5f}); });
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_NE(res.err.find("does not match edit descriptor I"), std::string::npos);
}

TEST(FormattedOutput, FormatsWithoutABoundAreRefused) {
    // Repeat counts that multiply to days of work or unbounded memory before, between or after
    // items, or in all without items; and groups nested beyond any use. Refused before anything is
    // written.
    const char* unbounded[] = {
        "(100000(100000(100000x)))",
        "(100000(100000(/)))",
        "(100000(100000(100000/)))",
        "(100000(100000('ab')),i5)",
        "(i5,100000(100000(100000())))",
        "(i5,100000(i5,100000(100000(x))))",
        "(11(100000(x)))",
        "(i5,2(10(100000/)))",
    };
    for (const char* f : unbounded) {
        SCOPED_TRACE(f);
        // Three items are passed, so in the formats with i5 the refusal has to come although there
        // is data to write. The unbounded part may stand before, between or after the items.
        const auto res = test_support::run_to_stop([&] { rt::format_to_string(f, {1, 2, 3}); });
        ASSERT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_NE(res.err.find("no sensible bound"), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
    }
    // One more parenthesis is put in front, which makes 66 levels with 66 closing ones. The format
    // is well formed, so the depth alone is the cause of the refusal. The last case of this test
    // has exactly 64 levels and is accepted.
    std::string deep(65, '(');
    deep = "(" + deep + "i5" + std::string(66, ')');
    auto res = test_support::run_to_stop([&] { rt::format_to_string(deep, {1}); });
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_NE(res.err.find("nested more than 64 deep"), std::string::npos) << res.err;
    // Large counts with items between them keep working, as do many slashes within the bound.
    EXPECT_EQ(rt::format_to_string("(100000(100000(i2)))", {1, 2}), " 1 2\n");
    EXPECT_EQ(rt::format_to_string("(i1,3/,i1)", {1, 2}), "1\n\n\n2\n");
    // Each of the 4 x 100000 slashes ends one empty record, and the final parenthesis ends one
    // more, which makes 400,001 line ends.
    EXPECT_EQ(rt::format_to_string("(4(100000/))", {}).size(), 400001u);
    deep = std::string(64, '(') + "i1" + std::string(64, ')');
    EXPECT_EQ(rt::format_to_string(deep, {4}), "4\n");
}

// One blank goes before each item, in addition to blanks the text itself holds, so " kp=" after
// -5.0 is preceded by two. Reals are written with few digits but keep a point or an exponent, as
// in 30000.0 and 1e-30, and negative zero keeps its sign. An empty list still writes its line end.
TEST(FreeFormatOutput, Items) {
    EXPECT_EQ(rt::list_to_string({"grid_name=", "abc"}), " grid_name= abc\n");
    EXPECT_EQ(rt::list_to_string({"  dta=", -5.0f, " kp=", "p"}), "   dta= -5.0  kp= p\n");
    EXPECT_EQ(rt::list_to_string({"RR=", 2.0f, " itet1=", 355}), " RR= 2.0  itet1= 355\n");
    EXPECT_EQ(rt::list_to_string({0.1f, 1e-30f, -0.0f, 30000.0f}), " 0.1 1e-30 -0.0 30000.0\n");
    EXPECT_EQ(rt::list_to_string({}), "\n");
}

TEST(FixedText, AssignCutsAndPads) {
    struct c { std::string_view src; std::size_t len; std::string want; };
    const c cases[] = {{"abc", 5, "abc  "}, {"abcdef", 3, "abc"}, {"", 2, "  "}, {"xy", 2, "xy"}, {"q", 0, ""}};
    for (const auto& k : cases) {
        // The buffer starts full of '#', so a place that assign neither fills nor pads shows up in
        // the comparison. The length never changes: a short source is padded with blanks, a long
        // one cut, and a length of zero stores nothing.
        std::string buf(k.len, '#');
        rt::assign(std::span<char>(buf.data(), buf.size()), k.src);
        EXPECT_EQ(buf, k.want);
    }
    EXPECT_EQ(rt::trim(std::string_view("ab c   ")), "ab c");
    EXPECT_EQ(rt::trim(std::string_view("   ")), "");
    // Only the length matters to these two calls, so the characters are left unset. Seven against
    // a minimum of eight stops, and exactly eight returns normally. The second call is made
    // directly, since no stop is expected from it.
    char seven[7];
    auto res = test_support::run_to_stop([&] { rt::require_length(std::span<const char>(seven, 7), 8, "cp_x", "tmer"); });
    EXPECT_EQ(res.info.status, rt::exit_runtime);
    EXPECT_EQ(res.err, "Error: cp_x: text argument tmer has length 7, at least 8 required\n");
    char eight[8];
    rt::require_length(std::span<const char>(eight, 8), 8, "cp_x", "tmer");
}

class FreeFormatInput : public testing::Test {
protected:
    // A new fixture object is made for each test, so the directory is created anew after TearDown
    // of the previous test has removed it.
    std::string dir = temp_dir("in");
    // Closing unit 11 releases it for the next test, which opens its own file on the same unit.
    // The close comes before the directory is removed.
    void TearDown() override {
        rt::close(11);
        fs::remove_all(dir);
    }
    // The unnamed stream is destroyed at the end of its statement, which writes and closes the
    // file before open_in reads it. Binary mode keeps carriage returns as given. A failed
    // assertion here leaves just this helper, not the test that called it.
    void open_text(const std::string& text) {
        const std::string path = dir + "/in.txt";
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_EQ(rt::open_in(11, path), 0);
    }
};

TEST_F(FreeFormatInput, RecordsAcrossLinesCommasAndSkippedRest) {
    // Blanks and commas may be mixed: a comma with blanks around it, as in "160 , 4", is one
    // separator and makes no empty item. In the second record "-3.e2" is a valid real without
    // decimals, and "4D1" has a D exponent and gives 40.
    open_text("160 160,160 , 4\n1.5 2\n  -3.e2,  4D1 7 99 99\n\n+5 6\n7\n'a b', x\n");
    std::int32_t nx = 0, ny = 0, nz = 0, nb = 0, n = 0;
    ASSERT_EQ(rt::read_list(11, {nx, ny, nz, nb}), 0);
    EXPECT_EQ(nx, 160);
    EXPECT_EQ(ny, 160);
    EXPECT_EQ(nz, 160);
    EXPECT_EQ(nb, 4);
    float a = 0, b = 0, c = 0, d = 0;
    // one record across two lines; the two values after the record on its last line are skipped
    ASSERT_EQ(rt::read_list(11, {a, b, c, d, n}), 0);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(b, 2.0f);
    EXPECT_EQ(c, -300.0f);
    EXPECT_EQ(d, 40.0f);
    EXPECT_EQ(n, 7);
    // the empty line is passed over; a leading plus sign is accepted
    std::int32_t p = 0, q = 0, r = 0;
    ASSERT_EQ(rt::read_list(11, {p, q, r}), 0);
    EXPECT_EQ(p, 5);
    EXPECT_EQ(q, 6);
    EXPECT_EQ(r, 7);
    // The quotes keep the blank of 'a b' inside one item, while x needs none. Both are stored with
    // the fixed-text rule: three characters in four places leave one blank, one character in two
    // likewise.
    char t1[4], t2[2];
    ASSERT_EQ(rt::read_list(11, {std::span<char>(t1), std::span<char>(t2)}), 0);
    EXPECT_EQ(std::string(t1, 4), "a b ");
    EXPECT_EQ(std::string(t2, 2), "x ");
    EXPECT_EQ(rt::read_list(11, {p}), rt::iostat_end);
}

TEST_F(FreeFormatInput, BadItemsAndEndOfFile) {
    // There is one line for each read below. A read that fails gives up the rest of its line, so
    // the next one starts on a new line. Without that, the 3 left after "2.5" would be taken by
    // the third read and every later expectation would be off by some items.
    open_text("+-5\n1 2.5 3\n1 2 x\n4.0 5\n1.5 2\n");
    std::int32_t i = -1, j = -1, k = -1;
    float x = -1;
    EXPECT_EQ(rt::read_list(11, {i}), rt::iostat_bad_integer);  // two signs
    EXPECT_EQ(i, -1);
    // a real where an integer belongs: the items before it keep their values
    EXPECT_EQ(rt::read_list(11, {i, j, k}), rt::iostat_bad_integer);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(j, -1);
    // The values 1 and 2 are stored in x and i before the third token fails as a real. The read
    // after it must therefore bring the new values 4.0 and 5, which shows that it began on the
    // next line.
    EXPECT_EQ(rt::read_list(11, {x, i, x}), rt::iostat_bad_real);
    EXPECT_EQ(rt::read_list(11, {x, i}), 0);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ(i, 5);
    // the file ends inside the record
    EXPECT_EQ(rt::read_list(11, {x, x, x}), rt::iostat_end);
    // Items are stored from left to right into the same variable. The line gives 1.5 and then 2
    // before the file ends, so the last value found stays.
    EXPECT_EQ(x, 2.0f);
    EXPECT_NE(rt::iostat_bad_integer, rt::iostat_bad_real);
    EXPECT_EQ(rt::iostat_message(rt::iostat_end), "end of file");
}

// A carriage return before the line feed belongs to the line end, not to the 4. The unfinished
// last line still counts as a record, and the end of the file is reported by the read after it.
TEST_F(FreeFormatInput, LastLineWithoutLineEndAndCarriageReturns) {
    open_text("3 4\r\n5");
    std::int32_t a = 0, b = 0;
    ASSERT_EQ(rt::read_list(11, {a, b}), 0);
    EXPECT_EQ(b, 4);
    ASSERT_EQ(rt::read_list(11, {a}), 0);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(rt::read_list(11, {a}), rt::iostat_end);
}

TEST_F(FreeFormatInput, RealsAreCorrectlyRounded) {
    // A value too small for a float becomes zero and one too large infinity, and neither is an
    // error. 16777217 is 2 to the power 24 plus 1, midway between the floats 16777216 and
    // 16777218.
    open_text("0.1 3.4028235e38 1e-50 1e39 16777217\n");
    float v[5];
    ASSERT_EQ(rt::read_list(11, {v[0], v[1], v[2], v[3], v[4]}), 0);
    EXPECT_EQ(v[0], 0.1f);
    EXPECT_EQ(v[1], 3.4028235e38f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_TRUE(std::isinf(v[3]));
    EXPECT_EQ(v[4], 16777216.0f);  // halfway: ties to even

    // Long tokens read alike with a D and an E exponent.
    for (std::size_t len : {127u, 128u, 129u, 400u}) {
        SCOPED_TRACE(len);
        // Digits are added until four places remain for the exponent, so the whole token has
        // exactly len characters. They run 1.23456789012..., and the exponent 01 makes the value
        // 12.3456789. The two results start at different numbers, so a parse that stored nothing
        // could not make them agree.
        std::string digits = "1.";
        while (digits.size() + 4 < len) digits += static_cast<char>('0' + digits.size() % 10);
        float with_e = 0.0f, with_d = -1.0f;
        ASSERT_TRUE(rt::parse_real(digits + "E+01", with_e));
        ASSERT_EQ(digits.size() + 4, len);
        ASSERT_TRUE(rt::parse_real(digits + "D+01", with_d));
        EXPECT_EQ(with_d, with_e);
        EXPECT_EQ(with_d, 12.3456789f);
    }
}

// A line is delivered as it stands: blanks within it and at its end are kept and only the line end
// is taken off. The last line needs no line end of its own.
TEST_F(FreeFormatInput, WholeLines) {
    open_text("grid_B/a b.dat  \nsecond");
    std::string line;
    ASSERT_EQ(rt::read_line(11, line), 0);
    EXPECT_EQ(line, "grid_B/a b.dat  ");
    ASSERT_EQ(rt::read_line(11, line), 0);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(rt::read_line(11, line), rt::iostat_end);
}

// Counts the names in the directory, without the "." and ".." entries. A pending output with a
// temporary name adds one, and a file without a name adds none.
std::size_t entries(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// Pending outputs are written without a name where the system allows it, else under a temporary
// name: both ways are run by the tests.
struct output_way {
    const char* name;
    bool unnamed;
};
constexpr output_way output_ways[] = {{"unnamed file", true}, {"named temporary", false}};

// The choice between the two ways holds for the whole process. The destructor sets it back however
// the test ends, also when a failed ASSERT returns early, so later tests don't run with named
// temporaries by accident.
struct restore_unnamed_outputs {
    ~restore_unnamed_outputs() { rt::detail::use_unnamed_outputs(true); }
};

TEST(Channels, FileReplacedOnlyWhenComplete) {
    const restore_unnamed_outputs restore;
    for (const output_way& way : output_ways) {
        SCOPED_TRACE(way.name);
        rt::detail::use_unnamed_outputs(way.unnamed);
        const std::string dir = temp_dir("out");
        const std::string path = dir + "/lines.dat";
        std::ofstream(path) << "old good content\n";
        ASSERT_EQ(rt::open_out(12, path, rt::out_mode::replace_when_closed), 0);
        // write_record adds a line end and write_text does not, so the finished file has one after
        // "new" and none at its very end.
        rt::write_record(12, "new");
        rt::write_text(12, "as it is\nno line end");
        // Flushing pushes the buffered text out to the pending file. The old content read next is
        // therefore there because nothing has been put in place yet, not just because the text was
        // still in memory.
        rt::flush_all();
        EXPECT_EQ(slurp(path), "old good content\n");  // still the previous file
        EXPECT_EQ(entries(dir), way.unnamed ? 1u : 2u);  // the unnamed file is not in the directory
        rt::close(12);
        EXPECT_EQ(slurp(path), "new\nas it is\nno line end");
        EXPECT_EQ(entries(dir), 1u);
        // A new name is given at once.
        ASSERT_EQ(rt::open_out(12, dir + "/fresh.dat", rt::out_mode::replace_when_closed), 0);
        rt::write_record(12, "fresh");
        rt::close(12);
        EXPECT_EQ(slurp(dir + "/fresh.dat"), "fresh\n");
        fs::remove(dir + "/fresh.dat");

        // a stop while the file is open leaves the previous file and no temporary behind
        ASSERT_EQ(rt::open_out(12, path, rt::out_mode::replace_when_closed), 0);
        rt::write_record(12, "partial");
        auto res = test_support::run_to_stop([] { rt::runtime_error("index out of bounds"); });
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_FALSE(rt::is_open(12));
        EXPECT_EQ(slurp(path), "new\nas it is\nno line end");
        EXPECT_EQ(entries(dir), 1u);

        // A failed open returns the errno value and does not stop the run, so the caller can
        // decide what to do. A missing directory and a path that is itself a directory give
        // different values.
        EXPECT_EQ(rt::open_out(12, dir + "/missing_dir/x.dat", rt::out_mode::replace_when_closed), ENOENT);
        EXPECT_EQ(rt::open_out(12, dir, rt::out_mode::replace_when_closed), EISDIR);
        fs::remove_all(dir);
    }
    const std::string dir = temp_dir("in");
    EXPECT_NE(rt::open_in(12, dir + "/nothing_here"), 0);
    EXPECT_NE(rt::open_in(12, dir), 0);  // a directory is not a readable file
    fs::remove_all(dir);
}

TEST(Channels, ProtectedOutputIsLeftAlone) {
    // A file without write permission is refused by both ways of opening, for a privileged process
    // too, and stays as it was. One protected while it is being replaced is refused at the close.
    const restore_unnamed_outputs restore;
    for (const output_way& way : output_ways) {
        SCOPED_TRACE(way.name);
        rt::detail::use_unnamed_outputs(way.unnamed);
        const std::string dir = temp_dir("protected");
        const std::string path = dir + "/lines.dat";
        std::ofstream(path) << "kept\n";
        // Only reading is left to the owner and the group. The checks after the two attempts cover
        // both the content and these permission bits, since an open that changed the mode to get
        // through would otherwise go unnoticed.
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
        for (rt::out_mode mode : {rt::out_mode::replace, rt::out_mode::replace_when_closed}) {
            EXPECT_EQ(rt::open_out(12, path, mode), EACCES);
            EXPECT_FALSE(rt::is_open(12));
        }
        EXPECT_EQ(slurp(path), "kept\n");
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::group_read);

        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        ASSERT_EQ(rt::open_out(12, path, rt::out_mode::replace_when_closed), 0);
        rt::write_record(12, "new");
        // Renaming over a file needs write permission on its directory, not on the file, so the
        // system alone would let the replacement through. The refusal at the close therefore
        // depends on the file's own permission being looked at then, not just at the open. The
        // unit must end up closed and the directory without a temporary.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
        const auto res = test_support::run_to_stop([] { rt::close(12); });
        EXPECT_EQ(res.info.status, rt::exit_runtime);
        EXPECT_NE(res.err.find(path), std::string::npos) << res.err;
        EXPECT_FALSE(rt::is_open(12));
        EXPECT_EQ(slurp(path), "kept\n");
        EXPECT_EQ(entries(dir), 1u);
        fs::remove_all(dir);
    }
}

TEST(Channels, FailedWriteStopsAtOnceNamingThePath) {
    // Writes beyond the process's file size limit fail (EFBIG): the first failing record is a
    // run-time error naming the file, and the pending file is not put in place.
    const restore_unnamed_outputs restore;
    for (const output_way& way : output_ways) {
        SCOPED_TRACE(way.name);
        rt::detail::use_unnamed_outputs(way.unnamed);
        const std::string dir = temp_dir("full");
        const std::string path = dir + "/lines.dat";
        std::ofstream(path) << "previous\n";
        // The size limit would hold for the rest of the process, so a child takes it and the
        // parent stays able to write. The child reports by exit status: 0 as expected, 10 when the
        // open fails, 11 for a wrong message or a late stop, 12 when no write fails.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default this signal ends the process at the first write beyond the limit. When it
            // is ignored, the write fails with EFBIG instead, which is the case to be tested.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            rt::set_stop_handler(rt::throwing_stop_handler);
            if (rt::open_out(12, path, rt::out_mode::replace_when_closed) != 0) ::_exit(10);
            // With its line end a record has 60 bytes, so a buffer of 1,048,576 bytes is full
            // after about 17,500 records. The check in the handler allows up to 2 MiB, about
            // 35,000 records, while the loop could go on to 100,000.
            const std::string record(59, 'x');
            long written = 0;
            try {
                for (; written < 100000; ++written) rt::write_record(12, record);
            } catch (const rt::stopped& s) {
                // The buffer of 1 MiB is the first write; the run stops there, not at the close.
                const bool named = s.info.text == "cannot write " + path + ": " + std::strerror(EFBIG);
                ::_exit(named && written * 60 <= 2 * 1024 * 1024 ? 0 : 11);
            }
            ::_exit(12);
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        // The exit status has a meaning only when the child ended by itself, so this is checked
        // first.
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 0);
        EXPECT_EQ(slurp(path), "previous\n");
        // The child leaves with _exit, which runs no clean-up. One entry thus shows, for the named
        // way too, that the temporary was already gone when the stop was raised.
        EXPECT_EQ(entries(dir), 1u);
        fs::remove_all(dir);
    }
}

TEST(Channels, NamedTemporaryRemovedBySignals) {
    // Where the output has a temporary name, SIGINT, SIGTERM and SIGHUP remove it and still end
    // the process by the signal.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string dir = temp_dir("signal");
        const std::string path = dir + "/lines.dat";
        std::ofstream(path) << "previous\n";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits ignored signals, as SIGHUP is under nohup, and raising one would
            // then have no effect. The default is set before the output is opened, so that it
            // can't overwrite a handler set up by the open.
            std::signal(sig, SIG_DFL);
            rt::detail::use_unnamed_outputs(false);
            if (rt::open_out(12, path, rt::out_mode::replace_when_closed) != 0) ::_exit(10);
            rt::write_record(12, "partial");
            rt::flush_all();
            // Confirms that there is a temporary to be removed; otherwise the single entry counted
            // by the parent at the end would prove nothing.
            if (entries(dir) != 2) ::_exit(11);  // the temporary is there
            ::raise(sig);
            ::_exit(12);
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        // The parent must see a death by the signal itself and not an exit status, so a handler
        // that cleaned up and then called exit would fail here. When the child did exit, its
        // status is printed: 10, 11 or 12 tells how far it came.
        ASSERT_TRUE(WIFSIGNALED(wstatus)) << (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
        EXPECT_EQ(WTERMSIG(wstatus), sig);
        EXPECT_EQ(slurp(path), "previous\n");
        EXPECT_EQ(entries(dir), 1u);
        fs::remove_all(dir);
    }
}

TEST(Stops, StopLineAndStatusThroughHandler) {
    struct c { void (*f)(); int status; const char* err; };
    // The three kinds of stop differ in status and in the line written to standard error: a normal
    // end and a refusal start with "STOP", a run-time error with "Error:". The bounds of
    // check_index are inclusive, so 1001 is the first index above 1..1000.
    const c cases[] = {
        {[] { rt::stop_normal("norvane : normal termination"); }, 0, "STOP norvane : normal termination\n"},
        {[] { rt::refuse("nbvec only 4 or 7"); }, 1, "STOP nbvec only 4 or 7\n"},
        {[] { rt::runtime_error("cannot open x"); }, 2, "Error: cannot open x\n"},
        {[] { rt::check_index(1001, 1, 1000, "xxp"); }, 2,
         "Error: index 1001 of array xxp is outside its bounds 1..1000\n"},
    };
    for (const auto& k : cases) {
        auto res = test_support::run_to_stop(k.f);
        EXPECT_TRUE(res.stopped);
        EXPECT_EQ(res.info.status, k.status);
        EXPECT_EQ(res.err, k.err);
    }
    std::unique_ptr<float[]> arr;
    // The new elements are zero, which the last one shows. An array that already exists is not
    // replaced: the second call with the same pointer stops and names the array.
    rt::create_array(arr, 10, "grid_vx");
    EXPECT_EQ(arr[9], 0.0f);
    auto res = test_support::run_to_stop([&] { rt::create_array(arr, 10, "grid_vx"); });
    EXPECT_EQ(res.err, "Error: array grid_vx is already allocated\n");
    // SIZE_MAX / 4 elements of eight bytes are more than a size_t can count, so the request can't
    // be met. It has to end as a run-time error with its status and not as an exception from the
    // allocation.
    std::unique_ptr<double[]> huge;
    res = test_support::run_to_stop([&] { rt::create_array(huge, SIZE_MAX / 4, "huge"); });
    EXPECT_EQ(res.info.status, rt::exit_runtime);
}

TEST(Stops, CaughtAsStdException) {
    // A stop turned into an exception is a std::exception whose what() is the stop text (or the
    // diagnostic of a run-time error).
    const rt::stop_handler previous = rt::set_stop_handler(rt::throwing_stop_handler);
    std::string what[2];
    int status[2] = {-1, -1};
    // The exception is caught as its standard base class, and the cast back to rt::stopped
    // recovers the status. The status starts at -1, so a call that doesn't stop, or throws another
    // type, can't pass. Standard error is captured only to keep the stop lines out of the test
    // output.
    const auto run = [&](int k, void (*f)()) {
        testing::internal::CaptureStderr();
        try {
            f();
        } catch (const std::exception& e) {
            what[k] = e.what();
            if (const auto* s = dynamic_cast<const rt::stopped*>(&e)) status[k] = s->info.status;
        }
        testing::internal::GetCapturedStderr();
    };
    run(0, [] { rt::refuse("*** Ruzadedu: error iday in cv_date_to_doty"); });
    run(1, [] { rt::runtime_error("cannot open grid.dat"); });
    rt::set_stop_handler(previous);
    EXPECT_EQ(what[0], "*** Ruzadedu: error iday in cv_date_to_doty");
    EXPECT_EQ(status[0], rt::exit_refusal);
    EXPECT_EQ(what[1], "cannot open grid.dat");
    EXPECT_EQ(status[1], rt::exit_runtime);
}

// A sink is a plain function pointer without data of its own, so the lines are collected in a
// variable outside the test. They are stored as strings, because a view need not stay valid after
// the call, and the test clears the vector before use.
std::vector<std::string> sunk;
void sink_into_vector(std::string_view line) { sunk.emplace_back(line); }
void other_sink(std::string_view) {}

TEST(MessageSink, TakesEveryRecordOfStandardOutput) {
    // Records, formatted and free-format lists on unit 6 reach the sink one record at a time without
    // their line ends, and nothing reaches standard output; other units do not go through it.
    const std::string dir = temp_dir("sink");
    ASSERT_EQ(rt::open_out(12, dir + "/f.dat"), 0);
    sunk.clear();
    const std::string out = test_support::capture_stdout([] {
        // set_message_sink returns the sink it replaces, and this return value is checked at each
        // change, beginning with the default one that writes to standard output.
        EXPECT_EQ(rt::set_message_sink(sink_into_vector), &rt::stdout_message_sink);
        rt::write_record(6, "plain");
        // The slash ends a record in the middle of one call, so the sink is called twice, with "n=
        // 42" and then with "second".
        rt::write_formatted(6, "(a,i3/a)", {"n=", 42, "second"});
        rt::write_list(6, {"x=", 1.5f});
        rt::write_record(12, "to the file");
        rt::write_record(6, "");
        // The text written after this change must appear neither in the vector nor on standard
        // output, because other_sink drops it. That shows that one sink is active at a time.
        EXPECT_EQ(rt::set_message_sink(other_sink), &sink_into_vector);
        rt::write_record(6, "elsewhere");
        EXPECT_EQ(rt::set_message_sink(nullptr), &other_sink);  // back to standard output
        rt::write_record(6, "on standard output");
    });
    rt::close(12);
    EXPECT_EQ(sunk, (std::vector<std::string>{"plain", "n= 42", "second", " x= 1.5", ""}));
    EXPECT_EQ(out, "on standard output\n");
    EXPECT_EQ(slurp(dir + "/f.dat"), "to the file\n");
    EXPECT_EQ(rt::set_message_sink(nullptr), &rt::stdout_message_sink);
    fs::remove_all(dir);
}

TEST(StopsDeathTest, ExitStatuses) {
    // In this style the test program is started again for each EXPECT_EXIT, so the code under test
    // does not run in a fork that carries over the state of earlier tests. No stop handler is set
    // here, so the process really exits and its status can be checked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rt::stop_normal("norvane : normal termination"), testing::ExitedWithCode(0),
                "STOP norvane : normal termination");
    // The expected text is a regular expression searched for in standard error, so the asterisks
    // are escaped to stand for themselves.
    EXPECT_EXIT(rt::refuse("*** Ruzadedu/cp_leap_year: iyear must be > 1900"), testing::ExitedWithCode(1),
                "STOP \\*\\*\\* Ruzadedu/cp_leap_year");
    EXPECT_EXIT(rt::runtime_error("cannot open grid.dat"), testing::ExitedWithCode(2), "Error: cannot open grid.dat");
}

}  // namespace
