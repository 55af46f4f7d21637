// The layering: Qt stays in the window. The engine's rooms, zkt and
// zkt-sandbox include none of it, so they build where Qt is not installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace zkt {
namespace {

// The rooms without a window, relative to the source folder.
const char *const QtFreeFolders[] = {"core",        "xml",  "services", "signature",
                                     "transaction", "cli",  "sandbox",  "scenario",
                                     "fuzz",        "load", "history"};

// An #include of a Qt header: a module's folder (<QtCore/qstring.h>), a class
// (<QString>, <QtWidgets>) or a lower-case header (<qglobal.h>).
bool IncludesQt(const std::string &line)
{
    static const std::regex qtInclude(
        R"(^\s*#\s*include\s*[<"](Qt[A-Za-z]*/|Q[A-Za-z]+[>"]|q[a-z0-9_]+\.h[>"]))");
    return std::regex_search(line, qtInclude);
}

TEST(Layering, QtIncludesAreRecognised)
{
    struct Case {
        const char *line;
        bool qt;
    };
    const Case cases[] = {
        {"#include <QString>", true},
        {"#include \"QString\"", true},
        {"  #  include <QtWidgets>", true},
        {"#include <QtCore/qstring.h>", true},
        {"#include <qglobal.h>", true},
        {"#include <queue>", false},
        {"#include \"transaction/QueryAnswer.h\"", false},
        {"#include \"QueryAnswer.h\"", false}, // ours, not Qt's: it has an extension
        {"// #include <QString>", false},
        {"std::string QString;", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IncludesQt(c.line), c.qt) << c.line;
}

TEST(Layering, NoQtBelowTheWindow)
{
    const std::filesystem::path root = ZKT_SOURCE_DIR;
    for (const char *folder : QtFreeFolders) {
        int files = 0;
        std::string offenders;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file())
                continue;
            ++files;
            std::ifstream file(entry.path());
            std::string line;
            for (int number = 1; std::getline(file, line); ++number) {
                if (IncludesQt(line))
                    offenders += std::filesystem::relative(entry.path(), root).string() + ":" +
                                 std::to_string(number) + ": " + line + "\n";
            }
        }
        EXPECT_GT(files, 0) << folder << "/ has no files: the source folder is wrong";
        EXPECT_EQ(offenders, "") << folder << "/ includes Qt; only ui/ and app/ may";
    }
}

} // namespace
} // namespace zkt
