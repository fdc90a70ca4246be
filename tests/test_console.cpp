// Console readers, identification and the banner. The readers run in the console driver
// (tools/ruzadedu_console_driver.cpp) with a prepared standard input; what they write is compared
// byte for byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruzadedu.h"
#include "runtime.h"
#include "test_support.h"

// Tests console dialogues by starting a driver process per run, and tests the identification
// routines by calling them in this process. For a dialogue, the input goes to a scratch file,
// run_driver starts the driver on it, and the collected output, diagnostics and exit status come
// back as a run_result; run_dialogues compares these with a table, while the short-name tests
// compare two runs with each other. The in-process tests capture standard output or a run-time
// stop through test_support. The variable declared here is handed to posix_spawn, so the driver
// runs with the environment of the test.
extern char** environ;

namespace {

#ifdef RUZADEDU_CONSOLE_DRIVER
// A path given by the build wins over the one below, which is a file name joined to the binary
// directory at compile time.
constexpr const char* driver_path = RUZADEDU_CONSOLE_DRIVER;
#else
constexpr const char* driver_path = NORVANE_BINARY_DIR "/ruzadedu_console_driver";
#endif

struct run_result {
    // Stays -1 when the driver could not be started. A real exit status lies between 0 and 255, so
    // the two cannot be confused.
    int status = -1;  // exit status of the driver
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// Reads the bytes unchanged, without line-end translation. A file that is empty or cannot be
// opened gives an empty string, so a caller cannot tell these two cases apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the driver on `routine` (and a text length, if given) with `input` as standard input.
run_result run_driver(const std::string& routine, const std::string& length, const std::string& input) {
    // The process id keeps test programs running side by side apart, and the counter keeps runs
    // within one program apart, so no two of them share a scratch directory. The counter is atomic
    // so that calls from several threads still get different numbers.
    static std::atomic<int> counter{0};
    const std::string dir = testing::TempDir() + "ruzadedu_console_" + std::to_string(::getpid()) + "_" +
                            std::to_string(counter++);
    // EXPECT and not ASSERT here and below: the fatal GoogleTest macros return without a value, so
    // they do not compile in a function that returns a result.
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    const std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the driver opens it. An empty input still creates the file, and the driver then
    // meets end of file at its first read.
    std::ofstream(in_path, std::ios::binary) << input;

    // These actions run in the child before the driver starts, so the descriptors of the test
    // program itself are untouched. Output goes to files and not to pipes, so the driver cannot
    // block on a full pipe while the parent is waiting for it to end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {driver_path, routine};
    // An empty length adds no argument at all, whereas "0" is passed on. The tests of an empty
    // text argument rely on this difference.
    if (!length.empty()) args.push_back(length);
    std::vector<char*> argv;
    // The pointers refer to the buffers of the strings in args, so args must be complete before
    // this loop: a later push_back could move the strings and leave argv dangling.
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    run_result res;
    // The result is an error number, 0 on success. The path is taken as it stands, without a
    // search through PATH.
    const int rc = posix_spawn(&pid, driver_path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << driver_path;
    if (rc == 0) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        // A driver ended by a signal is reported as 128 plus the signal number, as shells do:
        // signal 11 gives 139. A crash therefore cannot pass for the status 0 or 2 that the
        // dialogues expect.
        res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        // Read only after waitpid has returned, when the driver has ended and its output is
        // complete.
        res.out = read_file(out_path);
        res.err = read_file(err_path);
    }
    ::unlink(in_path.c_str());
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    ::rmdir(dir.c_str());
    return res;
}

// One dialogue: the routine, the length of its text argument ("" for the declared one), the input
// typed, and what must come out.
struct dialogue {
    const char* routine;
    const char* length;
    const char* input;
    // Not owned. The text must live until run_dialogues returns; a temporary such as
    // cat(...).c_str() written inside the call does, because it lasts to the end of the full
    // expression.
    const char* out;
    int status;
    const char* err_part;  // a piece of the diagnostic on standard error ("" when the run ends normally)
};

// The cases do not depend on one another, as each starts a new driver process. A mismatch is
// recorded and the loop goes on, with the trace naming the routine and its input.
void run_dialogues(const std::vector<dialogue>& cases) {
    for (const dialogue& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " with input \"" + c.input + "\"");
        const run_result r = run_driver(c.routine, c.length, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        // The empty piece needs its own branch: find("") succeeds on whatever text it searches, so
        // a normal run with unexpected diagnostics would pass.
        if (*c.err_part == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        }
    }
}

// The prompts carry their line end. A refused entry is followed by the same prompt again, so the
// expected dialogues below repeat it once per attempt.
constexpr const char* date_prompt = " iyear,imonth,iday ? (ex: 1990,10,17)\n";
constexpr const char* time_prompt = " hour, minute, second ? (ex: 10,45,50)\n";
constexpr const char* system_prompt = "repere ? (gei, geo, mag, sma, gsm, gse, gsq)\n";
constexpr const char* values_prompt = "input coordinates: cartesian (c) or spherical (s)\n";

// The views are read only during the call and the result owns its characters, so the pieces may be
// temporaries.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

TEST(RDate, DialoguesRefuseAndAccept) {
    // The entry is echoed before it is checked, with the year in five columns and month and day in
    // three. The year 1900 passes the year check and fails only on its day: it is divisible by 100
    // but not by 400, so February has 28 days, while 2000 is a leap year and accepts the 29th. The
    // year refusal ends in "again ..." with a blank, the others in "again...".
    const std::string refusals = cat({
        date_prompt, " 1899  5  5\n",
        " *** Ruzadedu/r_date: iyear must be greater than 1900\n",
        "                      again ...\n",
        date_prompt, " 1900  2 29\n",
        " *** Ruzadedu/r_date: this month has only 28 days\n",
        "                      again...\n",
        date_prompt, " 2001 13  1\n",
        " *** Ruzadedu/r_date: imonth must be between 1 or 12 \n",
        "                      again...\n",
        date_prompt, " 2000  2 29\n",
        "=> 2000 2 29\n"});
    // A day of 0 is accepted and handed back unchanged.
    const std::string day_zero = cat({date_prompt, " 2001  3  0\n", "=> 2001 3 0\n"});
    // Each month has its own length: April 31 is refused, December 31 accepted.
    const std::string month_ends = cat({date_prompt, " 2001  4 31\n",
                                        " *** Ruzadedu/r_date: this month has only 30 days\n",
                                        "                      again...\n",
                                        date_prompt, " 2001 12 31\n", "=> 2001 12 31\n"});
    const std::string split = cat({date_prompt, " 2005  3  5\n", "=> 2005 3 5\n"});
    // After the refusal the prompt is written once more and the input is used up, so the output
    // stops at that prompt and the diagnostic goes to standard error.
    const std::string eof = cat({date_prompt, " 1899  1  1\n",
                                 " *** Ruzadedu/r_date: iyear must be greater than 1900\n",
                                 "                      again ...\n", date_prompt});
    // In the last two failing cases the read itself fails, so nothing is echoed and the prompt is
    // the whole output. Both the end of file and the unreadable item end the driver with status 2.
    run_dialogues({
        {"r_date", "", "1899,5,5\n1900,2,29\n2001,13,1\n2000,2,29\n", refusals.c_str(), 0, ""},
        {"r_date", "", "2001,3,0\n", day_zero.c_str(), 0, ""},
        {"r_date", "", "2001,4,31\n2001,12,31\n", month_ends.c_str(), 0, ""},
        // Items may go on over later lines; the rest of the last line is skipped.
        {"r_date", "", "2005\n3, 5 12 junk\n", split.c_str(), 0, ""},
        {"r_date", "", "1899 1 1\n", eof.c_str(), 2, "r_date: cannot read iyear,imonth,iday"},
        {"r_date", "", "2005 3\n", date_prompt, 2, "end of file"},
        {"r_date", "", "2005,March,5\n", date_prompt, 2, "bad integer"},
    });
}

TEST(RTime, DialoguesRefuseAndAccept) {
    // The checks go hour, minute, second and stop at the first failure: 1,-1,60 has a bad minute
    // and a bad second, but only the minute is reported. The entries lie just outside the limits,
    // and the last one, 23,59,59, sits on the upper ones.
    const std::string refusals = cat({
        time_prompt, " 24  0  0\n", " hour between 0 and 23 please\n", " again...\n",
        time_prompt, " -1  0  0\n", " hour between 0 and 23 please\n", " again...\n",
        time_prompt, " 10 60  0\n", " minute between 0 and 59 please\n", " again...\n",
        time_prompt, "  1 -1 60\n", " minute between 0 and 59 please\n", " again...\n",
        time_prompt, "  1  1 60\n", " second between 0 and 59 please\n", " again...\n",
        time_prompt, " 23 59 59\n", "=> 23 59 59\n"});
    // The lower limits, with blanks in place of commas. In the failing case below, a colon does
    // not separate items, so 10:45:50 is a bad integer and not a time.
    const std::string midnight = cat({time_prompt, "  0  0  0\n", "=> 0 0 0\n"});
    run_dialogues({
        {"r_time", "", "24,0,0\n-1,0,0\n10,60,0\n1,-1,60\n1,1,60\n23,59,59\n", refusals.c_str(), 0, ""},
        {"r_time", "", "0 0 0\n", midnight.c_str(), 0, ""},
        {"r_time", "", "", time_prompt, 2, "r_time: cannot read hour, minute, second"},
        {"r_time", "", "10:45:50\n", time_prompt, 2, "bad integer"},
    });
}

TEST(RCoordinateSystem, DialoguesRefuseAndAccept) {
    const std::string refused = " Only gei, geo, mag, sma, gsm, gse or gsq please...\n again...\n";
    // Names are compared with case, so GSM is refused. The two letters of "sm" are echoed with a
    // blank to fill three columns.
    const std::string dialogue1 = cat({system_prompt, "GSM\n", refused, system_prompt, "sm \n", refused,
                                       system_prompt, "gsm\n", "=> [gsm]\n"});
    // Only the first three characters are written; the rest of a longer text keeps its value.
    const std::string dialogue2 = cat({system_prompt, "gsm\n", "=> [gsm##]\n"});
    // The empty first line and the leading blanks are skipped, and the comma ends the item, so
    // "gei" is not looked at.
    const std::string dialogue3 = cat({system_prompt, "sma\n", "=> [sma]\n"});
    // A text of length 2 fails before the prompt, hence the empty output. A missing entry fails
    // after it, hence the prompt alone.
    run_dialogues({
        {"r_coordinate_system", "", "GSM\nsm\ngsm\n", dialogue1.c_str(), 0, ""},
        {"r_coordinate_system", "5", "gsmx\n", dialogue2.c_str(), 0, ""},
        {"r_coordinate_system", "", "\n  sma, gei\n", dialogue3.c_str(), 0, ""},
        {"r_coordinate_system", "2", "gsm\n", "", 2, "csys has length 2, at least 3 required"},
        {"r_coordinate_system", "", "", system_prompt, 2, "end of file"},
    });
}

TEST(RCoordinateValues, DialoguesRefuseAndAccept) {
    const std::string refused = " only c or s\n again...\n";
    // z is cos(90 deg) in single precision, not 0.
    const std::string spherical = cat({values_prompt, "S\n", refused, values_prompt, "x\n", refused,
                                       values_prompt, "s\n", "R,tet, phi (RE,deg.) ?\n",
                                       "  1.000000E+00   90.000    0.000\n",
                                       " then x,y,z =   1.000E+00  0.000E+00 -4.371E-08(RE)\n",
                                       "=> 1(3f800000) 0(00000000) -4.37113883e-08(b33bbd2e) [s]\n"});
    // Values worked by hand in single precision: tet = 180 * pisd rounds to 3.1415927, whose sine
    // is -8.742278e-8, so R sin(tet) = -1.7484555e-7; x = that times cos(-90 * pisd).
    const std::string spherical_long = cat({values_prompt, "s\n", "R,tet, phi (RE,deg.) ?\n",
                                            "  2.000000E+00  180.000  -90.000\n",
                                            " then x,y,z =   7.643E-15  1.748E-07 -2.000E+00(RE)\n",
                                            "=> 7.64274186e-15(2809aded) 1.74845553e-07(343bbd2e) -2(c0000000) [s##]\n"});
    // A point on the z axis has no longitude of its own; phi is expected as 0. The values handed
    // back stay cartesian, as typed, and the angles are only printed.
    const std::string cartesian = cat({values_prompt, "c\n", " x,y,z ? (RE) \n", " 0.0 0.0 2.0\n",
                                       " then R,tet,phi=   2.000E+00   0.000   0.000 (RE,deg.)\n",
                                       "=> 0(00000000) 0(00000000) 2(40000000) [c]\n"});
    // On the negative x axis tet is 90 and phi is +180, not -180.
    const std::string cartesian2 = cat({values_prompt, "c\n", " x,y,z ? (RE) \n", " -1.0 0.0 0.0\n",
                                        " then R,tet,phi=   1.000E+00  90.000 180.000 (RE,deg.)\n",
                                        "=> -1(bf800000) 0(00000000) 0(00000000) [c]\n"});
    run_dialogues({
        {"r_coordinate_values", "", "S\nx\ns\n1,90,0\n", spherical.c_str(), 0, ""},
        {"r_coordinate_values", "3", "sph\n2 180 -90\n", spherical_long.c_str(), 0, ""},
        {"r_coordinate_values", "", "c\n0,0,2\n", cartesian.c_str(), 0, ""},
        {"r_coordinate_values", "", "c\n-1 0 0\n", cartesian2.c_str(), 0, ""},
        {"r_coordinate_values", "0", "c\n0,0,2\n", "", 2, "cs has length 0, at least 1 required"},
        {"r_coordinate_values", "", "c\n0 a 3\n", cat({values_prompt, "c\n", " x,y,z ? (RE) \n"}).c_str(), 2,
         "bad real"},
        {"r_coordinate_values", "", "s\n1 2\n",
         cat({values_prompt, "s\n", "R,tet, phi (RE,deg.) ?\n"}).c_str(), 2, "end of file"},
    });
}

// The four readers' seven-letter names hold the same dialogue as their routines, refusals, errors
// and text lengths included.
TEST(ConsoleShortNames, SameDialogueAsTheirRoutines) {
    // The expected result is the run of the long name, not a literal text. Standard error is
    // compared as well, so a short name must report a failed read in the very words of its
    // routine.
    struct pair_case {
        const char* short_name;
        const char* long_name;
        const char* length;
        const char* input;
    };
    const pair_case cases[] = {
        {"redate", "r_date", "", "1899,5,5\n1900,2,29\n2001,13,1\n2000,2,29\n"},
        {"redate", "r_date", "", "2005 x 1\n"},
        {"retime", "r_time", "", "24,0,0\n10,60,0\n1,1,60\n23,59,59\n"},
        {"retime", "r_time", "", "1 2\n"},
        {"recsys", "r_coordinate_system", "", "GSM\nsm\ngsmx\n"},
        {"recsys", "r_coordinate_system", "6", "gse\n"},
        {"recsys", "r_coordinate_system", "", ""},
        {"recoor", "r_coordinate_values", "", "S\nx\ns\n1,90,0\n"},
        {"recoor", "r_coordinate_values", "", "c\n3,-4,12\n"},
        {"recoor", "r_coordinate_values", "", "c\n3,-4\n"},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(std::string(c.short_name) + " with input \"" + c.input + "\"");
        const run_result s = run_driver(c.short_name, c.length, c.input);
        const run_result l = run_driver(c.long_name, c.length, c.input);
        EXPECT_EQ(s.out, l.out);
        EXPECT_EQ(s.err, l.err);
        EXPECT_EQ(s.status, l.status);
    }
}

// recoor hands on exactly the first character of a longer text; an empty text is an error of
// recoor itself.
TEST(ConsoleShortNames, RecoorChecksAndCutsItsText) {
    const run_result longer = run_driver("recoor", "4", "c\n0 0 2\n");
    EXPECT_EQ(longer.status, 0);
    EXPECT_NE(longer.out.find("=> 0(00000000) 0(00000000) 2(40000000) [c###]\n"), std::string::npos)
        << longer.out;
    // The length is checked before any prompt, so the output is empty. The diagnostic names
    // recoor, which is why this case cannot stand in the table of equal dialogues above.
    const run_result empty = run_driver("recoor", "0", "c\n0 0 2\n");
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("recoor: text argument cs has length 0, at least 1 required"), std::string::npos)
        << empty.err;
}

// ---------------------------------------------------------------------------------------------
// Identification
// ---------------------------------------------------------------------------------------------

TEST(GCelvoVersionNumber, NumberDateAndTextLength) {
    struct text_case {
        std::size_t length;
        const char* after;  // the text after the call
    };
    // "Nov 2021" has 8 characters and is padded with 6 blanks to 14. In the longer text the '#'
    // filler shows where writing stops.
    const text_case cases[] = {
        {14, "Nov 2021      "},
        {20, "Nov 2021      ######"},  // only the first 14 characters are written
    };
    for (const text_case& c : cases) {
        for (auto* routine : {&ruzadedu::g_celvo_version_number, &ruzadedu::gvernum}) {
            // A value the routine does not return, so a call that left vernum alone would be
            // noticed.
            float vernum = -777.0f;
            std::string verdat(c.length, '#');
            const std::string out = test_support::capture_stdout([&] { routine(vernum, verdat); });
            // Exact comparison is right here: the expected value is the nearest float to 3.3 and
            // no arithmetic lies in between.
            EXPECT_EQ(vernum, 3.3f);
            EXPECT_EQ(verdat, c.after);
            EXPECT_EQ(out, "");
        }
    }
}

TEST(GCelvoVersionNumber, ShortTextIsARunTimeErrorBeforeAnyWrite) {
    // Length 13 is one below the 14 characters the routines write. Unlike the dialogue names, each
    // routine reports the error under its own name.
    const std::pair<void (*)(float&, std::span<char>), const char*> cases[] = {
        {&ruzadedu::g_celvo_version_number, "g_celvo_version_number: text argument verdat has length 13"},
        {&ruzadedu::gvernum, "gvernum: text argument verdat has length 13"},
    };
    for (const auto& [routine, message] : cases) {
        float vernum = -777.0f;
        std::string verdat(13, '#');
        // The init-capture gives the lambda its own copy of the function pointer; C++17 does not
        // let a lambda capture a structured binding directly.
        const test_support::stop_result r = test_support::run_to_stop([&, call = routine] { call(vernum, verdat); });
        EXPECT_TRUE(r.stopped);
        EXPECT_TRUE(r.info.is_runtime_error);
        EXPECT_EQ(r.info.status, rt::exit_runtime);
        EXPECT_NE(r.info.text.find(message), std::string::npos) << r.info.text;
        // Both arguments still hold their fillers, which shows that the length check comes before
        // either write.
        EXPECT_EQ(vernum, -777.0f);
        EXPECT_EQ(verdat, std::string(13, '#'));
        EXPECT_EQ(r.out, "");
    }
}

// Splits at line ends and drops them: "a\nb\n" gives "a" and "b", and an empty text gives no
// lines. In "a\nb" the unfinished "b" is reported as a failure and left out.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        EXPECT_NE(nl, std::string::npos) << "last line without its line end";
        // Needed for the loop to end: npos + 1 wraps to 0, so going on would start again at the
        // beginning of the text.
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

TEST(PrintCelvoInfo, BannerLinesAndPositions) {
    const std::string out = test_support::capture_stdout(ruzadedu::print_celvo_info);
    const std::vector<std::string> lines = lines_of(out);
    // Fatal on purpose, since the checks below index the lines up to number 86 without testing the
    // range.
    ASSERT_EQ(lines.size(), 86u);
    const std::string frame(53, '*');
    const std::string sep = "               ___________________";
    // Every line the banner fixes, by its number (1-based).
    const std::pair<int, std::string> fixed[] = {
        {1, " "}, {2, frame}, {3, " "},
        {4, "    Coordinates Transformation Library  RUZADEDU"},
        {5, " "},
        {6, "        Revised Version  3.3 - Nov 2021      "},
        {7, " "}, {8, sep}, {9, " "},
        {11, " "}, {13, " "}, {17, " "},
        {19, sep}, {20, " "},
        {21, " version 1.0, November 1992                          "},
        {22, " version 1.1, July     1993                          "},
        {23, " version 1.2, January  1995                          "},
        {24, " version 1.3, July     2000 (Jul. day 2000/sun dir)  "},
        {25, " version 1.4, June     2001 (for automatic docum.)   "},
        {26, " version 1.5, December 2001 (add cp_sunrise_sunset   "},
        {27, " version 1.6, Juin     2002 (upgrade IGRF -> 2005)   "},
        {29, " version 1.8, November 2003 (add t_sr2_to_sr)        "},
        {31, " version 2.0, November 2006 (Update  IGRF -> 2010)   "},
        {32, " version 2.1, November 2006 (Update  IGRF -> 2015)   "},
        {33, " version 2.2, December 2011 (cp_sunrise_sunset polar)"},
        {34, " version 3.0, May      2017 (IGRF->table geomag. pole"},
        {35, "                     -> 2020 +some other coord. sys.)"},
        {36, " version 3.1, January  2019 (compatibility with V2.2)"},
        {37, " version 3.2, February 2020 (add trans. Euler angles)"},
        {38, " version 3.3, November 2021 (update geo_dipole_dir )"},
        {39, " "}, {40, " "},
        {43, sep}, {44, " "},
        {46, " "}, {51, " "}, {53, " "},
        {58, sep}, {59, " "},
        {60, " The present version 3.0 contains new transformations"},
        {61, " (TPN, MVA), and the cp_sunrise_sunset sub. allowing "},
        {62, " computation of sunrise and sunset anywhere on Earth,"},
        {63, " including polar zones.          "},
        {64, " "},
        {65, " The determination of the dipole axis direction"},
        {66, " has been replaced by a table available from years"},
        {67, " 1900 to 2020, in order to have an easy way to code "},
        {68, " maintenance in the coming years."},
        {69, " "},
        {70, " Operations on matrix (somme, product, inversion, "},
        {71, " computation of eigen vectors, diagonalization...)"},
        {72, " required for Minimum Variance Analysis coordinates"},
        {73, " have been added with prefix \"mat_\"."},
        {74, " "},
        {75, " The previous and temporary V3.1 is the same as 3.0 "},
        {76, " but is compatible with V2.2 version concerning "},
        {77, " subroutine name (ex: tmaggsm -> t_mag_to_gsm) "},
        {78, " "},
        {79, " The V3.2 version contains transformations with Euler"},
        {80, " angles and their interpolation."},
        {81, " "},
        {84, " "}, {85, frame}, {86, " "},
    };
    for (const auto& [n, text] : fixed) EXPECT_EQ(lines[static_cast<std::size_t>(n - 1)], text) << "line " << n;
    // Lines worded freely hold text; the rows of versions 1.7 and 1.9 keep the row layout.
    for (int n : {10, 12, 14, 15, 16, 18, 41, 42, 45, 47, 48, 49, 50, 52, 54, 55, 56, 57, 82, 83}) {
        // Only asks that something other than blanks remains after trimming, so the wording may
        // change without touching the test.
        EXPECT_NE(rt::trim(std::string_view(lines[static_cast<std::size_t>(n - 1)])), "") << "line " << n;
    }
    EXPECT_EQ(lines[27].substr(0, 29), " version 1.7, December 2002 (");
    EXPECT_EQ(lines[29].substr(0, 29), " version 1.9, March    2004 (");
    // 53 is the width of the frame of asterisks, so the free description must still fill the row
    // exactly.
    EXPECT_EQ(lines[27].size(), 53u);
    EXPECT_EQ(lines[29].size(), 53u);
}

TEST(PrintCelvoInfo, ShortNameWritesTheSameBanner) {
    // Only shows that the two names agree; what the banner must contain is settled by the test
    // above.
    EXPECT_EQ(test_support::capture_stdout(ruzadedu::plibinf), test_support::capture_stdout(ruzadedu::print_celvo_info));
}

}  // namespace
