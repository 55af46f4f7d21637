/*
 * Runs the zkt program as a separate process and checks what a user or a script sees of it: exit
 * code, standard output, standard error and the files it leaves. The fixture points the program's
 * environment at the test's folder; a test then adds what it needs, such as a local server, an INI
 * file or a certificate database. Many tests walk a table of cases through RunZkt, while the
 * password prompt is driven over a pseudo-terminal. Settings pass to the program by setenv in the
 * test process, so they must be made before the run that needs them.
 */
#include "core/Base64.h"
#include "tests/HttpsServer.h"
#include "tests/LoopbackServer.h"
#include "tests/Programs.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using zkt::test::ProgramRun;

// The environment belongs to the whole test process and outlives a single test. SetUp therefore
// sets or removes its three ZKT variables afresh, and a test that changes another variable has to
// take it back itself.
class Zkt : public zkt::test::TempFolderTest {
  protected:
    // No developer's own certificates: an absent database unless a test makes one.
    void SetUp() override
    {
        // The base class makes FFolder, and the paths below are built from it, so this call comes
        // first.
        TempFolderTest::SetUp();
        setenv("ZKT_CERT_DB", (FFolder / "no-database").c_str(), 1);
        // A password left by an earlier test or by the developer's shell would answer a question
        // that a test expects to be asked.
        unsetenv("ZKT_CERT_DB_PASSWORD");
        // Keeps the sends of the tests out of a history file elsewhere on the machine.
        setenv("ZKT_HISTORY", (FFolder / "history.sqlite").c_str(), 1);
    }

    // The program's working folder is FFolder. That is why a relative name such as mine.log, and
    // the default log ZAMKosarixTool.log, are looked for there afterwards. stdinText is what a
    // case with --inputs - reads.
    ProgramRun RunZkt(std::vector<std::string> arguments, const std::string &stdinText = "")
    {
        arguments.insert(arguments.begin(), ZKT_EXECUTABLE);
        return zkt::test::RunProgram(arguments, FFolder, stdinText);
    }

    // status is the raw value from waitpid, to be taken apart with WIFEXITED or WIFSIGNALED, not
    // an exit code. It stays -1 when no child could be started.
    struct TerminalRun {
        std::string screen; // what zkt wrote to its terminal
        bool echoWentOff = false;
        bool echoAfter = false;
        int status = -1;
    };

    // Runs zkt on a pseudo-terminal of its own: once its echo is off (it asks
    // for a password), types keys, then waits for it to end; 20 s at most.
    TerminalRun RunOnATerminal(std::vector<std::string> arguments, const std::string &keys)
    {
        arguments.insert(arguments.begin(), ZKT_EXECUTABLE);
        // The pointers lead into the strings of arguments, so the program's path has to be
        // inserted before they are collected: the insertion moves the strings. The by-value
        // parameter keeps them alive until execv has read them.
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);

        TerminalRun run;
        int terminal = -1;
        // The child gets the new terminal as its controlling terminal and as all three standard
        // streams. Its standard output and standard error therefore arrive mixed on one
        // descriptor, and a Ctrl-C written to it becomes a signal.
        const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid < 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return run;
        }
        // The child is a copy of the whole test program. If the folder or the executable cannot be
        // reached it must leave by _exit, since returning would carry on with the tests a second
        // time. 127 is the code a shell gives for a command it cannot find.
        if (pid == 0) {
            if (chdir(FFolder.c_str()) == 0)
                execv(argv[0], argv.data());
            _exit(127);
        }
        // Both ends of a Linux pseudo-terminal share one set of settings, so asking at this end
        // shows what zkt has set at its own.
        const auto echoOn = [terminal] {
            termios settings{};
            return tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
        };
        // Waits at most the given time and reads at most one buffer, so the callers repeat it.
        // Once the child has closed its end, the read on Linux fails with a negative count, which
        // is ignored here.
        const auto readScreen = [&](int milliseconds) {
            pollfd watched{.fd = terminal, .events = POLLIN, .revents = 0};
            char buffer[4096];
            if (poll(&watched, 1, milliseconds) > 0) {
                const auto n = read(terminal, buffer, sizeof buffer);
                if (n > 0)
                    run.screen.append(buffer, static_cast<std::size_t>(n));
            }
        };
        // One deadline covers both loops below: time spent waiting for the prompt is taken from
        // the time left for zkt to end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!run.echoWentOff && std::chrono::steady_clock::now() < deadline) {
            readScreen(10);
            // Both conditions are needed. The prompt's text may arrive while the echo is still on,
            // and keys typed at that moment would show on the screen.
            run.echoWentOff = run.screen.find("Password for") != std::string::npos && !echoOn();
        }
        // Without a prompt nothing is typed; the run then ends by itself or at the deadline, and
        // echoWentOff tells the test why.
        if (run.echoWentOff) {
            EXPECT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
        // waitpid returns 0 while the child still runs. The screen is read between the polls, so
        // that a child with much to say does not block on a full terminal buffer.
        while (waitpid(pid, &run.status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // After the kill a second, blocking waitpid collects the child; otherwise it would
                // remain as a zombie and status would not hold its end.
                kill(pid, SIGKILL);
                waitpid(pid, &run.status, 0);
                ADD_FAILURE() << "zkt did not end: " << run.screen;
                break;
            }
            readScreen(10);
        }
        // The settings are read through the descriptor, so this has to come before the close.
        run.echoAfter = echoOn();
        close(terminal);
        return run;
    }

    // What zkt says when the absent database leaves a document unsigned.
    std::string UnsignedNote() const
    {
        return "zkt: No certificate database at \"" + (FFolder / "no-database").string() +
               "\": the start document goes unsigned (give --no-signature to say so).\n";
    }
};

// The response element stands in a made-up namespace, urn:x. The pings that succeed with this
// answer show that zkt does not insist on a particular one.
const std::string PingAnswer =
    "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
    "<r:pingResponse xmlns:r=\"urn:x\"/></e:Body></e:Envelope>";

// With neither --set nor --inputs the document is built from the default rows alone. Standard
// error must hold the unsigned note and nothing more, as the fixture points at an absent database.
TEST_F(Zkt, StartDocumentOfTransactionIdGenerationByteForByte)
{
    const auto run = RunZkt({"start-document", "id-gen"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, zkt::test::DataFile("start-document-id-gen.xml"));
    EXPECT_EQ(run.err, UnsignedNote());
}

// The position in both arrays is the kind's number on the command line: 2 picks id-gen and
// KOSARIXTRANZAZONGENERALAS. A new kind must be put at the same place in both, and the loop's
// bound must follow.
TEST_F(Zkt, EveryKindByNameAndOrdinal)
{
    const char *names[] = {"three-party", "two-party", "id-gen", "query", "closing", "crediting"};
    const char *templates[] = {"KOSARIXFIZETES",
                               "KOSARIXFIZETESKETSZEREPLOS",
                               "KOSARIXTRANZAZONGENERALAS",
                               "KOSARIXTRANZAKCIOLEKERDEZES",
                               "KOSARIXFIZETESLEZARAS",
                               "KOSARIXFIZETESJOVAIRAS"};
    for (int kind = 0; kind < 6; ++kind) {
        const auto byName = RunZkt({"start-document", names[kind]});
        const auto byOrdinal = RunZkt({"start-document", std::to_string(kind)});
        EXPECT_EQ(byName.exitCode, 0) << names[kind] << byName.err;
        EXPECT_EQ(byName.out, byOrdinal.out) << names[kind];
        EXPECT_NE(byName.out.find(std::string("<TemplateName>") + templates[kind] +
                                  "</TemplateName>\r\n"),
                  std::string::npos)
            << byName.out;
        // An unsigned document has isClientCode as its last variable, so the closing tag comes
        // right after it. A signature would stand between the two.
        EXPECT_NE(byName.out.find("    <isClientCode>KOSARIX</isClientCode>\r\n  </Variables>"),
                  std::string::npos)
            << byName.out;
    }
    // The accented defaults of the three-party kind come out in ISO-8859-2.
    EXPECT_NE(RunZkt({"start-document", "0"}).out.find("<isShopComment>Teszt v\xE1s\xE1rl\xE1s"),
              std::string::npos);
}

// The value begins after the first equals sign: tranz.azon=a=b&c gives the row tranz.azon and the
// value a=b&c, whose ampersand is then escaped for XML. MAXREKORDSZAM finds its row although the
// row's own name is written in another case.
TEST_F(Zkt, SetReplacesARowInAnyCase)
{
    const auto run = RunZkt(
        {"start-document", "query", "--set", "MAXREKORDSZAM=5", "--set", "tranz.azon=a=b&c"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("<isMaxRecords>5</isMaxRecords>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<isTransactionID>a=b&amp;c</isTransactionID>"), std::string::npos);
}

// The rows of the file take the place of the default ones, and --set is applied after them. In the
// first run egyeb is á in the file and x in the document.
TEST_F(Zkt, InputsReplaceTheGrid)
{
    // The line ends are mixed: CR LF after the first row, LF after the others. A carriage return
    // kept in the value would stand before the closing tag of isPOSID. The blank line and the one
    // without an equals sign must leave no trace, so isClientCode follows egyeb directly.
    const auto path = WriteFile("inputs.txt", "posId=#1\r\negyeb=\xC3\xA1\n\nnoequals\n");
    const auto fromFile =
        RunZkt({"start-document", "id-gen", "--inputs", path, "--set", "egyeb=x"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find("    <isPOSID>#1</isPOSID>\r\n    <egyeb>x</egyeb>\r\n"
                                "    <isClientCode>"),
              std::string::npos)
        << fromFile.out;

    // The two UTF-8 bytes C3 A1 become the single byte E1: input is read as UTF-8, the document is
    // written in ISO-8859-2.
    const auto fromStdin = RunZkt({"start-document", "2", "--inputs", "-"}, "posId=\xC3\xA1\n");
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_NE(fromStdin.out.find("<isPOSID>\xE1</isPOSID>"), std::string::npos);
}

// The exit code tells two sorts of failure apart: 2 for a mistake in the command line, such as the
// kind six, and 1 for content or files that turn out unusable, such as the input name 1abc, which
// cannot name an XML element because it starts with a digit.
TEST_F(Zkt, BadInputGivesAClearMessageAndNonZeroExit)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string stdinText;
        int exitCode;
        const char *messagePart;
    };
    // In the two-line input the byte E1 starts a UTF-8 sequence that the line end cuts short. The
    // good first line is there so that the reported line number, 2, shows real counting.
    const Case cases[] = {
        {{"start-document", "six"},
         "",
         2,
         "Unknown transaction kind \"six\"; use 0-5 or three-party"},
        {{"start-document", "6"}, "", 2, "Unknown transaction kind"},
        {{"start-document", "id-gen", "--set", "nincs=1"},
         "",
         2,
         "No input row named \"nincs\". The rows are: posId."},
        {{"start-document", "id-gen", "--set", "posId"}, "", 2, "NAME=VALUE"},
        {{"start-document", "id-gen", "--inputs", "-"}, "1abc=x\n", 1, "\"1abc\""},
        {{"start-document", "id-gen", "--inputs", "-"},
         "posId=ok\nposId=\xE1\n",
         1,
         "Line 2 of standard input is not valid UTF-8"},
        {{"start-document", "id-gen", "--inputs", "/nonexistent/inputs.txt"},
         "",
         1,
         "Cannot read input file \"/nonexistent/inputs.txt\""},
        {{"start-document"}, "", 2, "KIND"},
        {{"no-such-command"},
         "",
         2,
         "zkt: unknown command 'no-such-command'; the commands are: start-document, send, ping, "
         "certificates, run, load, history, profiles.\n"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments, c.stdinText);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
        // A script that redirects the document must get nothing at all when the command fails.
        EXPECT_EQ(run.out, "") << c.arguments.back();
    }
}

// Help that was asked for is a result: it goes to standard output with exit code 0, while a usage
// mistake goes to standard error with 2.
TEST_F(Zkt, HelpExplainsTheCommands)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<const char *> outputParts;
    };
    const Case cases[] = {
        {{"--help"}, {"start-document", "2 for a usage error"}},
        {{"help"}, {"Usage: zkt", "run"}},
        {{"start-document", "--help"}, {"--inputs", "three-party"}},
        {{"help", "send"}, {"--timeout", "--cacert", "--log", "--url", "3 when the transaction"}},
        {{"help", "ping"}, {"--json", "--connect-timeout", "2 for a usage error"}},
        {{"--version"}, {"zkt"}},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments.back() << run.err;
        for (const char *part : c.outputParts)
            EXPECT_NE(run.out.find(part), std::string::npos) << c.arguments.back() << run.out;
    }
}

// These mistakes have to be found before anything is sent or printed, hence the shared exit code 2
// and the empty standard output. The texts are searched for as parts, so a case may give just the
// end of a message.
TEST_F(Zkt, UsageMistakesExitTwoSayingWhatIsWrong)
{
    // A folder that does exist, so that the --inputs case is refused for being a folder and not
    // for being absent.
    std::filesystem::create_directories(FFolder / "folder");
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    // Row names are matched in any case, values are not: NYELVKOD finds the row nyelvkod, but its
    // value EN is refused because the choice is en.
    const Case cases[] = {
        // A row with a drop-down list in the window takes one of its values, exactly.
        {{"send", "closing", "--demo", "--set", "jovahagyo=igen"},
         "zkt: The value \"igen\" of the row \"jovahagyo\" is not one of its choices: \"true\", "
         "\"false\".\n"},
        {{"send", "two-party", "--road", "indirect", "--set", "ketlepcsos=igen"},
         "of the row \"ketlepcsos\" is not one of its choices: \"\", \"true\", \"false\"."},
        {{"start-document", "three-party", "--set", "NYELVKOD=EN"},
         "zkt: The value \"EN\" of the row \"nyelvkod\" is not one of its choices: \"hu\", "
         "\"en\", \"de\", \"hr\".\n"},
        // A character XML cannot carry, on both roads.
        {{"start-document", "id-gen", "--set", "posId=#1\x01"},
         "zkt: The value of the row \"posId\" holds the control character U+0001, which XML "
         "cannot carry.\n"},
        {{"send", "query", "--road", "indirect", "--set", "tranz.azon=1\x1B"},
         "the row \"tranz.azon\" holds the control character U+001B"},
        {{"send", "id-gen", "--demo", "--record", "2"},
         "zkt: --record picks a record of a query's answer; a id-gen answer has one.\n"},
        {{"send", "id-gen", "--demo", "--inputs", (FFolder / "folder").string()},
         "is not a file; give a file of name=value lines, or - for standard input."},
        {{"xyzzy", "id-gen"},
         "zkt: unknown command 'xyzzy'; the commands are: start-document, send, ping, "
         "certificates, run, load, history, profiles.\n"},
        {{"send", "id-gen", "--demo", "--url", "http://127.0.0.1:1/mw"}, "excludes --url"},
        {{"ping", "mw", "--timeout", "-1"},
         "--timeout: -1 is out of range; give a number from 0 to 86400.\n"},
        {{"load", "id-gen", "--rate", "0"},
         "--rate: 0 is out of range; give a number from 0.001 "
         "to 10000000.\n"},
        {{"ping", "mw", "--cacert", "/nonexistent/ca.pem"}, "/nonexistent/ca.pem"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        // The failure text reads arguments[1], so a case in this table needs at least two
        // arguments.
        EXPECT_EQ(run.exitCode, 2) << c.arguments[1] << " " << c.arguments.back() << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.arguments.back();
    }

    // What the window's lists offer goes, and a byte order mark before the first name is skipped.
    const auto listed = RunZkt({"start-document", "two-party", "--no-signature", "--set",
                                "ketlepcsos=", "--set", "nyelvkod=de"});
    // ketlepcsos with nothing after the equals sign is accepted, since the blank entry is one of
    // the row's choices.
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    const auto bom = RunZkt({"start-document", "id-gen", "--no-signature", "--inputs", "-"},
                            "\xEF\xBB\xBFposId=#1\n");
    EXPECT_EQ(bom.exitCode, 0) << bom.err;
    // Were the three bytes EF BB BF taken as part of the name, the row would not be known as posId
    // and no isPOSID element would come out.
    EXPECT_NE(bom.out.find("<isPOSID>#1</isPOSID>"), std::string::npos) << bom.out;
}

// Standard error is compared as a whole here, so a suggestion may not be followed by a second
// message. The last case has no similar option and is sent to the command's help instead.
TEST_F(Zkt, AMistypedWordGetsTheNearestSuggested)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // For --treshold=p99<1 the message names the option without its value, so the comparison has
    // to be made on the part before the equals sign.
    const Case cases[] = {
        {{"--verison"}, "zkt: unknown option '--verison'; did you mean --version?\n"},
        {{"sned", "id-gen"}, "zkt: unknown command 'sned'; did you mean send?\n"},
        {{"help", "snd"}, "zkt: unknown command 'snd'; did you mean send?\n"},
        {{"send", "id-gen", "--raod", "indirect"},
         "zkt: unknown option '--raod'; did you mean --road?\n"},
        {{"send", "id-gen", "--demo", "--jsn"},
         "zkt: unknown option '--jsn'; did you mean --json?\n"},
        {{"load", "id-gen", "--treshold=p99<1"},
         "zkt: unknown option '--treshold'; did you mean --threshold?\n"},
        {{"send", "id-gen", "--nothing-like-it"},
         "zkt: unknown option '--nothing-like-it'; zkt send --help lists the options.\n"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
    }
}

// A script that asked for JSON can parse standard output in the failing case too. The cases with a
// mistyped option or a bad number show that --json counts even when the rest of the command line
// is refused.
TEST_F(Zkt, WithJsonAFailureIsAnObjectOnStandardOutput)
{
    // The ping case runs into its limit of 0.2 seconds against this server, as no answer comes
    // from it.
    zkt::test::SilentServer silent;
    struct Case {
        std::vector<std::string> arguments;
        const char *kind;
        int exitCode;
        const char *messagePart;
    };
    // Port 1 of the loopback address stands for a server that is down, as nothing is expected to
    // listen there. In this table the kind connection goes with exit code 1 and usage with 2.
    const Case cases[] = {
        {{"send", "id-gen", "--json", "--no-signature", "--url", "http://127.0.0.1:1/mw"},
         "connection",
         1,
         "127.0.0.1"},
        {{"ping", "mw", "--json", "--url", silent.Url(), "--timeout", "0.2"}, "connection", 1, ""},
        {{"send", "id-gen", "--json", "--raod", "indirect"}, "usage", 2, "did you mean --road?"},
        {{"send", "id-gen", "--json", "--timeout", "x"}, "usage", 2, "\"x\" is not a number"},
        {{"load", "id-gen", "--json", "--ini", "/nonexistent/zkt.ini", "--requests", "1"},
         "usage",
         2,
         "No INI file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind + std::string(" ") + c.messagePart);
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // The last argument switches exceptions off: output that is not JSON gives a discarded
        // value. The ASSERT after it stops the test there, because the lines below index into the
        // object.
        const auto json = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << run.out;
        EXPECT_EQ(json["error"]["kind"], c.kind);
        EXPECT_EQ(json["error"]["exit_code"], c.exitCode);
        const std::string message = json["error"]["message"];
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        // The same message on stderr, for a person.
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

// One loopback server plays both parties in turn. The bank's address comes from --url and the
// merchant's from an INI file, so both ways of naming a server are used.
TEST_F(Zkt, PingBothServers)
{
    zkt::test::LoopbackServer server;
    server.SetAnswer({200, "text/xml", PingAnswer});

    const auto bank = RunZkt({"ping", "mw", "--url", server.Url(), "--raw"});
    EXPECT_EQ(bank.exitCode, 0) << bank.err;
    // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
    // check. Other tests here use the same form.
    EXPECT_EQ(bank.out.rfind("Banki felület - ping sikeres\n--- SOAP request ---\n", 0), 0u)
        << bank.out;
    EXPECT_NE(bank.out.find("--- SOAP response ---\n"), std::string::npos) << bank.out;
    EXPECT_NE(bank.out.find("<NS1:ping xmlns:NS1=\"urn:zam.mwaccess\">"), std::string::npos);
    EXPECT_NE(bank.out.find("<r:pingResponse"), std::string::npos);
    // The progress line goes to standard error, which leaves standard output to the result.
    EXPECT_NE(bank.err.find("Banki felület - ping folyamatban"), std::string::npos);

    // The merchant address as the window joins it from the INI file.
    const auto ini = WriteFile("zkt.ini", "[KosarixServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/zamkosarix/services/ZAMKosarix\n");
    const auto merchant = RunZkt({"ping", "merchant", "--ini", ini});
    EXPECT_EQ(merchant.exitCode, 0) << merchant.err;
    // Without --raw the status line is the whole output.
    EXPECT_EQ(merchant.out, "Kliens oldali Kosarix szerver - ping sikeres\n");
    EXPECT_EQ(server.LastRequest().path, "/zamkosarix/services/ZAMKosarix");
}

// The history goes to ZKT_HISTORY, to --history FILE or nowhere; one that
// cannot be written is said and fails nothing.
TEST_F(Zkt, SendKeepsItsHistoryWhereItIsTold)
{
    const auto byEnvironment = FFolder / "history.sqlite";
    const auto elsewhere = FFolder / "elsewhere.sqlite";
    // The order of the runs matters. A plain send would create the file named by the environment,
    // so the checks that it is absent hold just because the runs before them turn the history off
    // or send it elsewhere.
    EXPECT_EQ(RunZkt({"send", "id-gen", "--demo", "--no-history"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(byEnvironment));
    EXPECT_EQ(RunZkt({"send", "id-gen", "--demo", "--history", elsewhere.string()}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(byEnvironment));

    // blocker is an ordinary file, so a path below it cannot be opened whatever rights the user
    // has. The send itself succeeds, and that decides the exit code.
    const auto blocked = RunZkt(
        {"send", "id-gen", "--demo", "--history", WriteFile("blocker", "") + "/history.sqlite"});
    EXPECT_EQ(blocked.exitCode, 0) << blocked.err;
    EXPECT_NE(blocked.err.find("zkt: The history cannot be written: "), std::string::npos)
        << blocked.err;
    EXPECT_NE(blocked.out.find("tranz.azon="), std::string::npos);
}

// A profile stands in for --ini: send, ping, run and load read its addresses.
TEST_F(Zkt, ProfilesNameTheServerAddresses)
{
    zkt::test::LoopbackServer server;
    server.SetAnswer({200, "text/xml", PingAnswer});
    // Profiles are looked for below this folder, in zam-kosarix-tool/profiles. It has to be set
    // before the first run, which would otherwise list the developer's own.
    setenv("XDG_CONFIG_HOME", FFolder.c_str(), 1);
    const auto none = RunZkt({"profiles"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
    // WriteFile does not make folders, so the path must exist before the profile is written.
    std::filesystem::create_directories(FFolder / "zam-kosarix-tool" / "profiles");
    WriteFile("zam-kosarix-tool/profiles/loopback.ini",
              "[ZAMServer]\nServerAddress=" + server.Url("") +
                  "\nServerContext=/mw/loopback\nWebCustomerUrl=http://pay\n");

    // The profile's name is its file name without .ini. The file has no section for the merchant
    // server, so that line is printed with nothing after the colon.
    const auto listed = RunZkt({"profiles"});
    EXPECT_EQ(listed.out, "loopback\n  middleware: " + server.Url("") +
                              "/mw/loopback\n  merchant server: \n  payment page: http://pay\n");
    const auto ping = RunZkt({"ping", "mw", "--profile", "loopback"});
    EXPECT_EQ(ping.exitCode, 0) << ping.err;
    // The path /mw/loopback occurs in the profile alone, which shows that the address was taken
    // from it.
    EXPECT_EQ(server.LastRequest().path, "/mw/loopback");

    const auto unknown = RunZkt({"send", "id-gen", "--profile", "bank"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("there is no profile \"bank\""), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("the profiles are: loopback."), std::string::npos) << unknown.err;
    // --profile and --ini both name a source of addresses, so giving the two together is a usage
    // error.
    const auto both = RunZkt({"run", "x.yaml", "--profile", "loopback", "--ini", "a.ini"});
    EXPECT_EQ(both.exitCode, 2);
    // SetUp does not reset this variable, so the test removes it. The checks above are EXPECTs,
    // which go on after a failure; an ASSERT among them could skip this line.
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Zkt, PingGoesThroughTheProxyOfTheEnvironment)
{
    // The proxy gets the request for a host nobody resolves: no name lookup happens here.
    zkt::test::LoopbackServer proxy;
    proxy.SetAnswer({200, "text/xml", PingAnswer});
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    // Both spellings are overwritten, so that an exemption in the developer's shell cannot lead
    // the request past the proxy.
    setenv("no_proxy", "", 1);
    setenv("NO_PROXY", "", 1);
    const auto run = RunZkt({"ping", "merchant", "--url", "http://shop.invalid/zamkosarix"});
    // Removed straight after the run: later tests would otherwise send their pings to a server
    // that has ended.
    unsetenv("http_proxy");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The count shows that the request reached the proxy, once and without a repeat.
    EXPECT_EQ(proxy.LastRequest().count, 1);
}

// An unreachable server, an unusable address or an INI file that does not help ends with 1; bank,
// which names neither server, is a usage error and ends with 2.
TEST_F(Zkt, PingFailures)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string messagePart;
    };
    // The section is spelt ZAMSzerver, while zkt reads ZAMServer. The file can thus be read and
    // holds an address, yet gives none for the middleware.
    const auto emptyIni = WriteFile("empty.ini", "[ZAMSzerver]\nServerAddress=http://x\n");
    const Case cases[] = {
        {{"ping", "mw", "--url", "http://127.0.0.1:1/mw"},
         1,
         "Ping sikertelen.\nzkt: Failed to connect to 127.0.0.1 port 1"},
        {{"ping", "merchant", "--url", "ftp://127.0.0.1/x"},
         1,
         "Invalid url 'ftp://127.0.0.1/x' - only supports 'http' and 'https' schemes"},
        {{"ping", "mw", "--ini", emptyIni},
         1,
         "zkt: \"" + emptyIni +
             "\" gives no address of the middleware: ServerAddress and ServerContext of "
             "[ZAMServer] are empty or missing.\n"},
        {{"ping", "mw", "--ini", "/nonexistent/zkt.ini"},
         1,
         "No INI file at \"/nonexistent/zkt.ini\""},
        {{"ping", "bank"}, 2, "bank"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.arguments.back();
    }
}

// Walks through three states in turn: no database, an empty one, and one with a certificate and
// its key. Just the first is a failure; an empty database ends with 0 and a note on standard
// error.
TEST_F(Zkt, CertificatesListsOrSaysWhereItLooked)
{
    const std::string absent = (FFolder / "no-database").string();
    const auto none = RunZkt({"certificates"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    // The code is the negative NSS error number printed as 32 bits: 0xFFFFE012 is -8174. The whole
    // line is compared, so the test also depends on the library's wording.
    EXPECT_EQ(none.err, "zkt: Cannot open the certificate database in \"" + absent +
                            "\": ErrorCode: 0xFFFFE012 - security library: bad database.\n");

    zkt::test::TestCertificateDatabase database(FFolder / "certificates");
    database.Use();
    const auto empty = RunZkt({"certificates"});
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err,
              "zkt: No certificate with a private key in the certificate database in \"" +
                  database.Folder().string() + "\".\n");

    // The subject has two parts, and the list shows the common name alone, with its accents in
    // UTF-8.
    database.AddWithKey("buyer", 1024, "/O=Webbolt/CN=Teszt Elek Vásárló");
    const auto listed = RunZkt({"certificates"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "Teszt Elek Vásárló\n");
}

TEST_F(Zkt, StartDocumentSignsWithTheFirstOrTheNamedCertificate)
{
    // Making the database does not yet select it: zkt finds it after Use has put its folder into
    // the environment.
    zkt::test::TestCertificateDatabase database(FFolder / "certificates");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt", "digitalSignature");
    database.Use();

    const auto first = RunZkt({"start-document", "three-party"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const auto start = first.out.find("    <isClientSignature>");
    ASSERT_NE(start, std::string::npos) << first.out;
    // 23 is the length of the text searched for: four blanks and the 19 characters of the opening
    // tag. 256 is the length of the signature: 1024 bits are 128 bytes, written as two hexadecimal
    // digits each. What follows must be the end of the document.
    EXPECT_EQ(first.out.substr(start + 23 + 256),
              "</isClientSignature>\r\n  </Variables>\r\n</StartWorkflow>\r\n");
    // WEBBOLT finds Webbolt Teszt, so the subject is searched in any case. Equal output also needs
    // the signature of the same document to come out the same twice.
    EXPECT_EQ(RunZkt({"start-document", "three-party", "--certificate", "WEBBOLT"}).out, first.out);

    // The database is still in use here, so the missing signature is the work of --no-signature
    // and the document equals the fixture made without one.
    const auto unsignedRun = RunZkt({"start-document", "id-gen", "--no-signature"});
    EXPECT_EQ(unsignedRun.exitCode, 0) << unsignedRun.err;
    EXPECT_EQ(unsignedRun.out, zkt::test::DataFile("start-document-id-gen.xml"));

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // A name that matches no certificate is found out by looking into the database and ends with
    // 1. Two options that contradict each other are a usage error and end with 2.
    const Case cases[] = {
        {{"start-document", "0", "--certificate", "nobody"},
         1,
         "zkt: No certificate with a private key whose subject contains \"nobody\" in the "
         "certificate database in \"" +
             database.Folder().string() + "\".\n"},
        {{"start-document", "0", "--certificate", "Webbolt", "--no-signature"},
         2,
         "--certificate excludes --no-signature"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The key lies behind the password titok, so a document can be signed just when the variable holds
// it. With a wrong or missing password zkt must stop rather than write an unsigned document.
TEST_F(Zkt, AProtectedDatabaseTakesItsPasswordFromTheEnvironment)
{
    zkt::test::TestCertificateDatabase database(FFolder / "certificates", "titok");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt");
    database.Use();

    struct Case {
        const char *password; // null: not set, and there is no terminal to ask on
        int exitCode;
        std::string message;
    };
    // 0xFFFFE00F is -8177 as 32 bits, NSS's number for a wrong password. Standard error is
    // compared as a whole, so the successful case may print no note either.
    const Case cases[] = {
        {"titok", 0, ""},
        {"rossz", 1, "zkt: ErrorCode: 0xFFFFE00F - The security password entered is incorrect.\n"},
        {nullptr, 1,
         "zkt: No terminal to ask for the password of the certificate database in \"" +
             database.Folder().string() +
             "\" on; give it in ZKT_CERT_DB_PASSWORD.\n"
             "zkt: The certificate database is protected by a password, and none was given.\n"},
    };
    for (const auto &c : cases) {
        // Each round sets or removes the variable itself, so its outcome does not hang on the
        // round before.
        if (c.password)
            setenv("ZKT_CERT_DB_PASSWORD", c.password, 1);
        else
            unsetenv("ZKT_CERT_DB_PASSWORD");
        const auto run = RunZkt({"start-document", "id-gen"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.message);
        // Compares two truth values: a signature must be there on success and must be absent on
        // failure. A signed document with a failure code, or an unsigned one with 0, both break
        // it.
        EXPECT_EQ(run.out.find("<isClientSignature>") != std::string::npos, c.exitCode == 0);
    }
}

// Runs the six kinds against the built-in demo answers, then reads the log they share. The log is
// appended to from run to run, which is what makes the count of entries further down meaningful.
TEST_F(Zkt, SendEveryKindInDemoMode)
{
    const char *kinds[] = {"three-party", "two-party", "id-gen", "query", "closing", "crediting"};
    // The demo answers speak the sandbox's codes, so a script works against both.
    for (int kind = 0; kind < 6; ++kind) {
        const auto run = RunZkt({"send", kinds[kind], "--demo"});
        EXPECT_EQ(run.exitCode, 0) << kinds[kind] << run.err;
        EXPECT_EQ(run.out.rfind("message: SIKER\n", 0), 0u) << run.out;
    }
    const auto idGeneration = RunZkt({"send", "id-gen", "--demo", "--json"});
    EXPECT_NE(idGeneration.out.find("\"tranz.azon\": \"1000000001\""), std::string::npos);
    const auto instance = idGeneration.out.find("\"instanceId\": \"");
    ASSERT_NE(instance, std::string::npos) << idGeneration.out;
    // The text searched for is 15 characters long with the opening quote of the value, so the id
    // starts right after it; 17 is the length of a demo id.
    const std::string instanceId = idGeneration.out.substr(instance + 15, 17);

    // Every start has its complete entry; the last one names the demo instance id.
    const std::string log = zkt::test::ReadFile(FFolder / "ZAMKosarixTool.log");
    EXPECT_NE(log.find("] KOSARIXTRANZAZONGENERALAS inditva, banki trid: " + instanceId + "\r\n"),
              std::string::npos);
    std::size_t entries = 0;
    // The search goes on one character after the last hit, so that the same entry is not counted
    // twice.
    for (auto at = log.find("inditva, banki trid:"); at != std::string::npos;
         at = log.find("inditva, banki trid:", at + 1))
        ++entries;
    // Six runs in the loop and the one with --json make seven. The query further down starts an
    // eighth entry, but the log was read before it.
    EXPECT_EQ(entries, 7u);
    EXPECT_TRUE(log.ends_with("</workflowanswer>\r\n\r\n"));
    // The accented answer of the three-party payment, in the log's code page.
    EXPECT_NE(log.find("<name>\xC1rv\xEDzt\xFBr\xF5 T\xFCk\xF6rf\xFAr\xF3g\xE9p</name>"),
              std::string::npos);
    // Their query states are the sandbox's too.
    EXPECT_NE(
        RunZkt({"send", "query", "--demo", "--record", "2"}).out.find("statuszKod=LEZARASRAVAR"),
        std::string::npos);
}

TEST_F(Zkt, SendSignsTheDirectRoadAsTheWindowDoes)
{
    zkt::test::TestCertificateDatabase database(FFolder / "certificates");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt", "digitalSignature");
    database.Use();

    const auto signedRun = RunZkt({"send", "two-party", "--demo", "--raw"});
    EXPECT_EQ(signedRun.exitCode, 0) << signedRun.err;
    EXPECT_NE(signedRun.out.find("    <isClientSignature>"), std::string::npos);
    const auto unsignedRun = RunZkt({"send", "two-party", "--demo", "--raw", "--no-signature"});
    // Both runs see the same database, so the option alone accounts for the difference.
    EXPECT_EQ(unsignedRun.out.find("<isClientSignature>"), std::string::npos);

    // The signature reaches the log; the card data does not.
    const std::string log = zkt::test::ReadFile(FFolder / "ZAMKosarixTool.log");
    EXPECT_NE(log.find("    <isClientSignature>"), std::string::npos);
    // Of the sixteen digits 4111111111111111 the first six and the last four stay, with six stars
    // for those between. The last check makes sure that the full number does not stand elsewhere
    // in the log either.
    EXPECT_NE(log.find("<isCardNumber>411111******1111</isCardNumber>"), std::string::npos);
    EXPECT_NE(log.find("<isCVCCVV>***</isCVCCVV>"), std::string::npos);
    EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
}

// The demo answer to a query holds three records. --record counts from 1 and chooses which of them
// is printed, and the closing line gives its place and the total.
TEST_F(Zkt, SendQueryRecordsAndFailures)
{
    const auto second = RunZkt({"send", "query", "--demo", "--record", "2"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("tranz.azon=1000000002\n"), std::string::npos);
    EXPECT_TRUE(second.out.ends_with("record: 2 / 3\n")) << second.out;

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char *messagePart;
    };
    // Record 4 ends with 1, because the number of records is known just after the answer has been
    // read. Record 0 is wrong whatever the answer holds, so it is a usage error. A demo answer's
    // file name is the kind's template name with _output.xml added.
    const Case cases[] = {
        {{"send", "query", "--demo", "--record", "4"},
         1,
         "--record 4: the answer holds 3 records."},
        {{"send", "query", "--demo", "--record", "0"}, 2, "--record counts from 1."},
        {{"send", "id-gen", "--demo", "--demo-dir", "/nonexistent"},
         1,
         "Cannot open file \"/nonexistent/KOSARIXTRANZAZONGENERALAS_output.xml\". No such file"},
        {{"send", "id-gen", "--demo-name", "x"}, 2, "--demo"},
        {{"send", "id-gen", "--ini", "/nonexistent/zkt.ini"}, 1, "No INI file at"},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
    }
    // The failed demo start is logged with its message.
    EXPECT_NE(zkt::test::ReadFile(FFolder / "ZAMKosarixTool.log")
                  .find("KOSARIXTRANZAZONGENERALAS - hibas inditas (Cannot open file"),
              std::string::npos);
}

// What only the direct road can honour is a usage error on the other road,
// before anything is sent: an ignored --demo would start a live payment.
TEST_F(Zkt, SendRefusesDirectRoadOptionsOnTheIndirectRoad)
{
    zkt::test::LoopbackServer server;
    // The INI file names a server that really answers. If an option were ignored the send would go
    // through to it, and the request count checked at the end would no longer be 0.
    const auto ini = WriteFile("zkt.ini", "[KosarixServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/zamkosarix/services/ZAMKosarix\n");
    struct Case {
        std::vector<std::string> options;
        const char *message;
    };
    const Case cases[] = {
        {{"--demo"},
         "zkt: --demo answers the direct road only; the indirect road has no demo "
         "answers and would call the merchant server.\n"},
        {{"--demo", "--demo-dir", "."}, "zkt: --demo answers the direct road only"},
        {{"--certificate", "Teszt"},
         "zkt: --certificate applies to the direct road only; the indirect road sends no "
         "signature.\n"},
        {{"--no-signature"}, "zkt: --no-signature applies to the direct road only"},
    };
    for (const auto &c : cases) {
        // Without the added options this is a complete command for the indirect road, so a refusal
        // can be laid to the option under test.
        std::vector<std::string> arguments = {"send",     "two-party", "--road",
                                              "indirect", "--ini",     ini};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = RunZkt(arguments);
        EXPECT_EQ(run.exitCode, 2) << c.options.front() << run.err;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
    EXPECT_EQ(server.LastRequest().count, 0);
}

// A demo answer is read like any answer: a document type declaration in it is
// refused, and never walked by the answer rows.
TEST_F(Zkt, SendRefusesADemoAnswerWithADocumentType)
{
    // Expanded, this text would be 3000 times the 100000 characters of the entity big, some 300
    // million. The short file must be refused before that happens.
    std::string references;
    for (int i = 0; i < 3000; ++i)
        references += "&big;";
    const std::string records = "<workflowanswer><messagelist><message>SIKER</message>"
                                "</messagelist><resultset><record><posid>1</posid>";
    const std::string end = "</record></resultset></workflowanswer>\n";
    // The first answer brings in an amount element through two entities, outer leading to inner.
    // The second repeats one large entity many times. Apart from the declaration both have the
    // shape of an ordinary query answer.
    const std::string answers[] = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE workflowanswer [\n"
        "<!ENTITY inner \"<amount>1</amount>\">\n<!ENTITY outer \"&inner;\">\n]>\n" +
            records + "&outer;" + end,
        "<!DOCTYPE workflowanswer [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>\n" +
            records + "<amount>" + references + "</amount>" + end,
    };
    for (const auto &answer : answers) {
        // zkt finds the answer in the folder of --demo-dir by this name, which belongs to the
        // query kind. The second round overwrites the file of the first.
        WriteFile("KOSARIXTRANZAKCIOLEKERDEZES_output.xml", answer);
        const auto run =
            RunZkt({"send", "query", "--demo", "--demo-dir", FFolder.string(), "--no-signature"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // The match ends before the line number, because the declaration does not stand at the
        // same place in both documents.
        EXPECT_EQ(run.err.rfind("zkt: The XML document holds a document type declaration, which "
                                "is not accepted (line ",
                                0),
                  0u)
            << run.err;
    }
}

// Ctrl-C while zkt waits for the database password without echo ends it with
// the terminal's echo back on, as a typed password does.
TEST_F(Zkt, ThePasswordPromptLeavesTheEchoOnWhateverEndsIt)
{
    // SetUp has removed ZKT_CERT_DB_PASSWORD, so a protected database forces zkt to ask on its
    // terminal.
    zkt::test::TestCertificateDatabase database(FFolder / "certificates", "titok");
    database.AddWithKey("shop", 1024, "/CN=Webbolt Teszt");
    database.Use();

    struct Case {
        const char *keys;
        bool interrupted;
    };
    // The byte 03 is Ctrl-C. The terminal does not hand it on as a character but sends SIGINT to
    // the program in the foreground.
    const Case cases[] = {{"titok\n", false}, {"\x03", true}};
    for (const auto &c : cases) {
        const auto run = RunOnATerminal({"start-document", "id-gen"}, c.keys);
        EXPECT_TRUE(run.echoWentOff) << run.screen;
        EXPECT_TRUE(run.echoAfter) << run.screen;
        if (c.interrupted) {
            // The run must end by the signal itself and not by an ordinary exit code, so that a
            // calling shell can see the interruption. zkt therefore has to put the echo back first
            // and then let SIGINT take effect.
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
        } else {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.screen;
            // With the echo on, the terminal would have repeated the typed password on the screen.
            EXPECT_EQ(run.screen.find("titok"), std::string::npos) << run.screen;
        }
    }
}

// On the indirect road the answer's elements come back as rows under other names, and a SOAP fault
// becomes the error message.
TEST_F(Zkt, SendByTheMerchantServer)
{
    zkt::test::LoopbackServer server;
    server.SetAnswer(
        {200, "text/xml",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
         "<r:x xmlns:r=\"urn:x\"><return><posId>#02299991</posId><azonosito>77"
         "</azonosito><valaszKod>000</valaszKod></return></r:x></e:Body></e:Envelope>"});
    const auto ini = WriteFile("zkt.ini", "[KosarixServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/zamkosarix/services/ZAMKosarix\n");
    const auto run = RunZkt({"send", "id-gen", "--road", "indirect", "--ini", ini, "--raw"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // valaszKod gives the message line and azonosito the row tranz.azon. The answer has no
    // teljesites, so that row is printed with nothing after the equals sign.
    EXPECT_EQ(run.out.rfind("message: 000\nposId=#02299991\ntranz.azon=77\nteljesites=\n"
                            "--- SOAP request ---\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("<NS1:tranzakcioAzonositoGeneralas"), std::string::npos);
    // No log entry on this road.
    EXPECT_FALSE(std::filesystem::exists(FFolder / "ZAMKosarixTool.log"));

    // SOAP 1.1 sends a fault with HTTP status 500. The fault's own text must reach the user, not a
    // general remark about the status.
    server.SetAnswer({500, "text/xml",
                      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                      "<e:Fault><faultcode>e:Server</faultcode><faultstring>Nincs ilyen POS"
                      "</faultstring></e:Fault></e:Body></e:Envelope>"});
    const auto failed = RunZkt({"send", "closing", "--road", "indirect", "--ini", ini});
    EXPECT_EQ(failed.exitCode, 1);
    // The whole of standard error is the fault's text. No unsigned note comes before it, as this
    // road sends no signature.
    EXPECT_EQ(failed.err, "zkt: Nincs ilyen POS\n");
}

// A startWorkflowSynch answer: the instance and a one-message answer document.
zkt::test::LoopbackServer::Answer WorkflowStarted()
{
    // The answer document travels as Base64 text inside result, so its own markup and XML
    // declaration cannot disturb the envelope around it.
    return {200, "text/xml",
            "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
            "<r:x xmlns:r=\"urn:x\"><return><instanceId>WF-1</instanceId><result>" +
                zkt::Base64Encode("<?xml version=\"1.0\"?><workflowanswer><messagelist><message>"
                                  "SIKERES</message></messagelist><resultset/></workflowanswer>") +
                "</result></return></r:x></e:Body></e:Envelope>"};
}

// Quotes, a dollar sign, backticks, accented letters and CR LF: what a shell
// or a careless copy would change.
const std::string Awkward = "\"$HOME\" `id` 'x' \xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91\r\nsor";

// Sends once through zkt, runs the printed curl command in a shell and compares the two requests
// the server saw. Card and comment values reach the command through a shell's quoting rules, which
// is what the awkward text puts to the test.
TEST_F(Zkt, SendCurlPostsAgainTheBytesThatWentOut)
{
    zkt::test::LoopbackServer server;
    // Both addresses lead to the same server and differ in their paths, /mw and /shop, so the path
    // of a request tells which road it took.
    const auto ini = WriteFile("zkt.ini", "[ZAMServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/mw\n[KosarixServer]\n"
                                              "ServerAddress=" +
                                              server.Url("") + "\nServerContext=/shop\n");
    const std::vector<std::string> send = {
        "send", "three-party", "--ini", ini, "--set", "shopMegjegyzes=" + Awkward, "--curl"};
    // The body of the real direct send, kept for the comparison with the demo run after the loop.
    std::string directBody;
    for (const char *road : {"direct", "indirect"}) {
        SCOPED_TRACE(road);
        // The two roads expect answers of different shapes: an instance with an encoded document
        // on the direct one, plain fields on the indirect one. The wrong shape would make the send
        // fail before the command is checked.
        server.SetAnswer(std::string(road) == "direct"
                             ? WorkflowStarted()
                             : zkt::test::LoopbackServer::Answer{
                                   200, "text/xml",
                                   "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
                                   "envelope/\"><e:Body><r:x xmlns:r=\"urn:x\"><return>"
                                   "<valaszKod>SIKER</valaszKod></return></r:x></e:Body>"
                                   "</e:Envelope>"});
        auto arguments = send;
        arguments.insert(arguments.end(), {"--road", road});
        const auto run = RunZkt(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // A copy, taken before the replay: the server's last request is a different one
        // afterwards.
        const auto sent = server.LastRequest();
        EXPECT_NE(sent.body.find("\r\n"), std::string::npos);
        // Quotes, the dollar sign, backticks and the apostrophe travel as they are, and Á as the
        // UTF-8 bytes C3 81.
        EXPECT_NE(sent.body.find("\"$HOME\" `id` 'x' \xC3\x81rv"), std::string::npos) << sent.body;
        // The command is all zkt prints.
        EXPECT_EQ(run.out.rfind("curl ", 0), 0u) << run.out;

        // bash itself reads the command, as it would when pasted, so a mistake in the quoting
        // changes the body or makes the run fail.
        const auto replay = zkt::test::RunProgram({"bash", "-c", run.out}, FFolder);
        EXPECT_EQ(replay.exitCode, 0) << replay.err;
        const auto replayed = server.LastRequest();
        // One more request than before, so what follows is compared with the replay and not with
        // the first request again.
        EXPECT_EQ(replayed.count, sent.count + 1);
        EXPECT_EQ(replayed.path, sent.path);
        EXPECT_EQ(replayed.body, sent.body);
        // User-Agent is among them because curl would otherwise send its own.
        for (const char *header : {"Content-Type", "SOAPAction", "User-Agent"})
            EXPECT_EQ(replayed.headers.find(header)->second, sent.headers.find(header)->second);
        if (std::string(road) == "direct")
            directBody = sent.body;
    }

    // In demo mode nothing goes out; the command posts what a start would have sent.
    auto demo = send;
    demo.push_back("--demo");
    const auto run = RunZkt(demo);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(zkt::test::RunProgram({"bash", "-c", run.out}, FFolder).exitCode, 0);
    // The loop ended with the indirect road, so the last path was /shop. Seeing /mw proves that
    // the demo run's command has reached the server.
    EXPECT_EQ(server.LastRequest().path, "/mw");
    EXPECT_EQ(server.LastRequest().body, directBody);

    // --curl prints a command and --json an object. Both claim the whole of standard output, so
    // together they are refused.
    EXPECT_EQ(RunZkt({"send", "id-gen", "--demo", "--curl", "--json"}).exitCode, 2);
}

TEST_F(Zkt, SendSaveExchangeWritesTheFilesOfEachRoad)
{
    zkt::test::LoopbackServer server;
    server.SetAnswer(WorkflowStarted());
    const auto ini = WriteFile("zkt.ini", "[ZAMServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/mw\n[KosarixServer]\n"
                                              "ServerAddress=" +
                                              server.Url("") + "\nServerContext=/shop\n");
    // Neither exchange nor direct exists yet, so --save-exchange has to make both levels.
    const auto folder = FFolder / "exchange" / "direct";
    const auto run = RunZkt({"send", "id-gen", "--ini", ini, "--set", "posId=" + Awkward,
                             "--save-exchange", folder.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    using zkt::test::ReadFile;
    // Compared with the body the server received, not with another output of zkt, so the file is
    // shown to hold what really travelled.
    EXPECT_EQ(ReadFile(folder / "soap-request.xml"), server.LastRequest().body);
    EXPECT_EQ(ReadFile(folder / "soap-response.xml"), WorkflowStarted().body);
    // The start document as zkt start-document writes it: its own ISO-8859-2 bytes.
    EXPECT_EQ(ReadFile(folder / "start-document.xml"),
              RunZkt({"start-document", "id-gen", "--set", "posId=" + Awkward}).out);
    // The document went over the wire as Base64; the file holds it decoded.
    EXPECT_NE(ReadFile(folder / "answer-document.xml").find("<message>SIKERES</message>"),
              std::string::npos);
    // Card data stays exact in them, so they are their owner's alone.
    for (const auto &file : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file.path();

    // A failed call still leaves what travelled; the indirect road has no documents.
    server.SetAnswer({500, "text/xml",
                      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                      "<e:Fault><faultcode>e:Server</faultcode><faultstring>Nincs ilyen POS"
                      "</faultstring></e:Fault></e:Body></e:Envelope>"});
    const auto indirect = FFolder / "exchange" / "indirect";
    const auto failed = RunZkt({"send", "id-gen", "--road", "indirect", "--ini", ini,
                                "--save-exchange", indirect.string()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(ReadFile(indirect / "soap-request.xml"), server.LastRequest().body);
    EXPECT_NE(ReadFile(indirect / "soap-response.xml").find("Nincs ilyen POS"), std::string::npos);
    // The indirect road sends plain arguments, with no start document and no answer document, and
    // no empty files may stand in for them.
    EXPECT_FALSE(std::filesystem::exists(indirect / "start-document.xml"));
    EXPECT_FALSE(std::filesystem::exists(indirect / "answer-document.xml"));

    // A folder that cannot be made: a clear message, exit 1.
    WriteFile("plain-file", "");
    // The demo send needs no server and succeeds, so the exit code 1 comes from the folder alone.
    const auto blocked = RunZkt(
        {"send", "id-gen", "--demo", "--save-exchange", (FFolder / "plain-file" / "x").string()});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_NE(blocked.err.find("Cannot make the folder"), std::string::npos) << blocked.err;
}

// Whether the parts occur in text one after the other.
bool InOrder(const std::string &text, const std::vector<std::string> &parts)
{
    // The search for a part begins where the one before it ended, so parts cannot overlap. In abab
    // the parts ab and ba are not in order: ab ends at 2, and from there ba does not occur. An
    // empty list is in order.
    std::size_t at = 0;
    for (const auto &part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return false;
        at += part.size();
    }
    return true;
}

// Exit code 3 means that the transaction started but its log entry was lost; a caller must not
// take it for a failed payment and send again. 1 stays for a start that failed, with the log's
// trouble told second.
TEST_F(Zkt, ALogEntryThatCannotBeWrittenIsNeverSilent)
{
    // The log can fail at two stages: below a missing folder the file cannot be opened, while
    // /dev/full opens and then refuses the write for lack of space.
    const std::string missing = (FFolder / "missing" / "zkt.log").string();
    WriteFile("plain-file", "");
    // plain-file is a file, so no folder can be made below it.
    const std::string unmakable = (FFolder / "plain-file" / "x").string();
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> errParts; // in this order
    };
    // The messages are checked by their order, as the first one explains the exit code. With both
    // the log and the exchange folder unusable the code is still 3, since the lost entry concerns
    // a transaction that has started.
    const Case cases[] = {
        // The transaction started: the answer is printed, and the lost entry said with its id.
        {{"send", "id-gen", "--demo", "--no-signature", "--log", "/dev/full"},
         3,
         {"zkt: The transaction started (the bank's transaction id 2",
          "), but its log entry could not be written: Cannot write file \"/dev/full\". No space "
          "left on device\n"}},
        {{"send", "id-gen", "--demo", "--no-signature", "--log", missing},
         3,
         {"its log entry could not be written: Cannot open file \"" + missing +
          "\". No such file or directory\n"}},
        // Files of the exchange that cannot be written come after the lost entry.
        {{"send", "id-gen", "--demo", "--no-signature", "--log", "/dev/full", "--save-exchange",
          unmakable},
         3,
         {"its log entry could not be written: ", "zkt: Cannot make the folder"}},
        // A failed start: its own failure first, the log's second.
        {{"send", "id-gen", "--demo", "--demo-dir", "/nonexistent", "--no-signature", "--log",
          "/dev/full"},
         1,
         {"zkt: Cannot open file \"/nonexistent/KOSARIXTRANZAZONGENERALAS_output.xml\". No such "
          "file or directory\n",
          "zkt: Its failure entry could not be written to the log: Cannot write file "
          "\"/dev/full\". No space left on device\n"}},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_TRUE(InOrder(run.err, c.errParts)) << run.err;
        // Compares two truth values: the answer is printed exactly in the cases that end with 3,
        // where the transaction did start.
        EXPECT_EQ(run.out.rfind("message: SIKER\n", 0) == 0, c.exitCode == 3) << run.out;
    }

    // --log chooses the file; the working folder's stays untouched.
    const auto chosen = RunZkt({"send", "id-gen", "--demo", "--no-signature", "--log", "mine.log"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_NE(zkt::test::ReadFile(FFolder / "mine.log").find("KOSARIXTRANZAZONGENERALAS inditva"),
              std::string::npos);
    // The runs of this test name their own log, so the default file would be here just if --log
    // had been ignored.
    EXPECT_FALSE(std::filesystem::exists(FFolder / "ZAMKosarixTool.log"));
}

// Covers the ping and both roads of send with the same server and the same limit of half a second,
// so one wording of the message fits the three.
TEST_F(Zkt, TimeOutsEndTheWaitForAServerThatNeverAnswers)
{
    zkt::test::SilentServer silent;
    const std::string url = silent.Url();
    const std::vector<std::vector<std::string>> commands = {
        {"ping", "mw", "--url", url, "--timeout", "0.5"},
        {"send", "id-gen", "--url", url, "--timeout", "0.5", "--no-signature"},
        // A three-party payment waits without a limit only unless one is given.
        {"send", "three-party", "--road", "indirect", "--url", url, "--timeout", "0.5"},
    };
    for (const auto &arguments : commands) {
        const auto run = RunZkt(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments[1] << run.err;
        // The text between the two parts holds the time that passed, which differs from run to
        // run, and is therefore left open.
        EXPECT_TRUE(InOrder(
            run.err, {"zkt: Operation timed out after ", " - URL:" + url + " - SOAPAction:\"\"\n"}))
            << run.err;
    }
    // The id-gen send takes the direct road, and its timed-out start must leave a failure entry in
    // the log.
    EXPECT_NE(zkt::test::ReadFile(FFolder / "ZAMKosarixTool.log")
                  .find("KOSARIXTRANZAZONGENERALAS - hibas inditas (Operation timed out after"),
              std::string::npos);
}

TEST_F(Zkt, ADocumentGoesUnsignedOnlyWithAWordWhy)
{
    // The database is made here but not yet selected, so the first two cases still meet the absent
    // one from SetUp.
    zkt::test::TestCertificateDatabase empty(FFolder / "empty");
    struct Case {
        bool emptyDatabase; // else the absent one
        std::vector<std::string> arguments;
        std::string err;
    };
    // Cases with the empty database must come last, because the loop does not undo Use. An absent
    // database, an empty one and --no-signature each lead to an unsigned document with exit code
    // 0; the difference is in what standard error says.
    const Case cases[] = {
        {false, {"send", "id-gen", "--demo"}, UnsignedNote()},
        {false, {"send", "id-gen", "--demo", "--no-signature"}, ""},
        {true,
         {"send", "two-party", "--demo"},
         "zkt: The start document goes unsigned: No certificate with a private key in the "
         "certificate database in \"" +
             empty.Folder().string() + "\".\n"},
    };
    for (const auto &c : cases) {
        if (c.emptyDatabase)
            empty.Use();
        const auto run = RunZkt(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The whole text is compared, so --no-signature has to silence the note completely.
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(Zkt, HttpsTrustsTheAuthoritiesGivenOrThoseOfTheEnvironment)
{
    zkt::test::HttpsServer server(FFolder, PingAnswer);
    const std::string certificate = server.CertificateFile();
    struct Case {
        std::vector<std::string> options;
        const char *variable; // set to the certificate's file, or null
        int exitCode;
    };
    // The first case is the control: the same server must be refused while its certificate is
    // unknown, or the three successes would prove nothing. The others make it known by the option
    // and by two environment variables.
    const Case cases[] = {
        {{}, nullptr, 1},
        {{"--cacert", certificate}, nullptr, 0},
        {{}, "CURL_CA_BUNDLE", 0},
        {{}, "SSL_CERT_FILE", 0},
    };
    for (const auto &c : cases) {
        if (c.variable)
            setenv(c.variable, certificate.c_str(), 1);
        std::vector<std::string> arguments = {"ping", "merchant", "--url", server.Url()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto run = RunZkt(arguments);
        // Removed before the checks and the next round, so that one case's variable cannot help
        // another to succeed.
        if (c.variable)
            unsetenv(c.variable);
        EXPECT_EQ(run.exitCode, c.exitCode) << (c.variable ? c.variable : "") << run.err;
        // Works in both directions: the failing case must give this reason and no other, and the
        // successful ones must not mention it.
        EXPECT_EQ(run.err.find("self-signed certificate") != std::string::npos, c.exitCode == 1)
            << run.err;
    }
}

// A value from the server may hold line breaks, and output read line by line must not take the
// rest of such a value for a line of its own.
TEST_F(Zkt, OneCodeALineOnBothRoadsAndNoValueFakesALine)
{
    zkt::test::LoopbackServer server;
    // The reference &#10; becomes a real line break when the answer is parsed, and the text after
    // it looks like a message line of success. A backslash stands just before it, to test that the
    // escape sign is escaped too.
    server.SetAnswer({200, "text/xml",
                      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                      "<r:x xmlns:r=\"urn:x\"><return><posId>#1\\&#10;message: SIKER</posId>"
                      "<azonosito>77</azonosito><valaszKod>HIANYZOPOSID,ROSSZOSSZEG</valaszKod>"
                      "</return></r:x></e:Body></e:Envelope>"});
    const std::vector<std::string> send = {"send",     "id-gen", "--road",
                                           "indirect", "--url",  server.Url("/zamkosarix")};
    const auto lines = RunZkt(send);
    EXPECT_EQ(lines.exitCode, 0) << lines.err;
    // valaszKod is split at its comma into two message lines. In posId the backslash comes out as
    // \x5C and the line break as \x0A. Since a backslash is written as \x5C, a value that contains
    // the text \x0A can still be told from one with a real break.
    EXPECT_EQ(lines.out, "message: HIANYZOPOSID\nmessage: ROSSZOSSZEG\n"
                         "posId=#1\\x5C\\x0Amessage: SIKER\ntranz.azon=77\nteljesites=\n");

    auto jsonArguments = send;
    jsonArguments.push_back("--json");
    const auto json = RunZkt(jsonArguments);
    EXPECT_NE(json.out.find("\"messages\": [\n    \"HIANYZOPOSID\",\n    \"ROSSZOSSZEG\"\n  ]"),
              std::string::npos)
        << json.out;
    // In JSON the same value follows JSON's own rules: the backslash is doubled and the break is
    // written as \n, without the \x form of the plain output.
    EXPECT_NE(json.out.find("\"posId\": \"#1\\\\\\nmessage: SIKER\""), std::string::npos)
        << json.out;

    // ping and send share --url, --json and --raw, and the headings of --raw.
    auto rawArguments = send;
    rawArguments.push_back("--raw");
    EXPECT_TRUE(InOrder(RunZkt(rawArguments).out,
                        {"\n--- SOAP request ---\n", "\n--- SOAP response ---\n"}));
    server.SetAnswer({200, "text/xml", PingAnswer});
    const auto ping =
        RunZkt({"ping", "merchant", "--url", server.Url("/zamkosarix"), "--json", "--raw"});
    EXPECT_EQ(ping.exitCode, 0) << ping.err;
    EXPECT_NE(ping.out.find("\"status\": \"Kliens oldali Kosarix szerver - ping sikeres\""),
              std::string::npos)
        << ping.out;
    // With --json the exchange asked for by --raw becomes fields of the object instead of sections
    // under headings, so standard output stays one JSON value.
    EXPECT_NE(ping.out.find("\"soapRequest\": \"<?xml"), std::string::npos) << ping.out;
}

} // namespace
