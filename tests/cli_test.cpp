#include "tests/LoopbackServer.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct ZktRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class Zkt : public zkt::test::TempFolderTest {
  protected:
    // Runs zkt with the arguments, standard input from stdinText, and collects
    // its output in files so no pipe can fill up.
    ZktRun RunZkt(std::vector<std::string> arguments, const std::string &stdinText = "",
                  const std::vector<std::string> &extraEnvironment = {})
    {
        const auto in = WriteFile("stdin", stdinText);
        const auto out = (FFolder / "stdout").string();
        const auto err = (FFolder / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);

        arguments.insert(arguments.begin(), ZKT_EXECUTABLE);
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<char *> environment;
        std::vector<std::string> extra = extraEnvironment;
        for (auto &variable : extra)
            environment.push_back(variable.data());
        for (char **variable = environ; *variable; ++variable)
            environment.push_back(*variable);
        environment.push_back(nullptr);

        ZktRun run;
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, ZKT_EXECUTABLE, &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start zkt: " << spawned;
            return run;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = zkt::test::ReadFile(out);
        run.err = zkt::test::ReadFile(err);
        return run;
    }
};

TEST_F(Zkt, StartDocumentOfTransactionIdGenerationByteForByte)
{
    const auto run = RunZkt({"start-document", "id-gen"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, zkt::test::DataFile("start-document-id-gen.xml"));
    EXPECT_EQ(run.err, "");
}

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
        EXPECT_NE(byName.out.find("    <isClientCode>KOSARIX</isClientCode>\r\n  </Variables>"),
                  std::string::npos)
            << byName.out;
    }
    // The accented defaults of the three-party kind come out in ISO-8859-2.
    EXPECT_NE(RunZkt({"start-document", "0"}).out.find("<isShopComment>Teszt v\xE1s\xE1rl\xE1s"),
              std::string::npos);
}

TEST_F(Zkt, SetReplacesARowInAnyCase)
{
    const auto run = RunZkt(
        {"start-document", "query", "--set", "MAXREKORDSZAM=5", "--set", "tranz.azon=a=b&c"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("<isMaxRecords>5</isMaxRecords>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<isTransactionID>a=b&amp;c</isTransactionID>"), std::string::npos);
}

TEST_F(Zkt, InputsReplaceTheGrid)
{
    const auto path = WriteFile("inputs.txt", "posId=#1\r\negyeb=\xC3\xA1\n\nnoequals\n");
    const auto fromFile =
        RunZkt({"start-document", "id-gen", "--inputs", path, "--set", "egyeb=x"});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find("    <isPOSID>#1</isPOSID>\r\n    <egyeb>x</egyeb>\r\n"
                                "    <isClientCode>"),
              std::string::npos)
        << fromFile.out;

    const auto fromStdin = RunZkt({"start-document", "2", "--inputs", "-"}, "posId=\xC3\xA1\n");
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_NE(fromStdin.out.find("<isPOSID>\xE1</isPOSID>"), std::string::npos);
}

TEST_F(Zkt, BadInputGivesAClearMessageAndNonZeroExit)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string stdinText;
        int exitCode;
        const char *messagePart;
    };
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
        {{"no-such-command"}, "", 2, ""},
    };
    for (const auto &c : cases) {
        const auto run = RunZkt(c.arguments, c.stdinText);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.arguments.back();
    }
}

TEST_F(Zkt, HelpExplainsTheCommands)
{
    const auto help = RunZkt({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("start-document"), std::string::npos) << help.out;
    const auto commandHelp = RunZkt({"start-document", "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_NE(commandHelp.out.find("--inputs"), std::string::npos) << commandHelp.out;
    EXPECT_NE(commandHelp.out.find("three-party"), std::string::npos) << commandHelp.out;
}

TEST_F(Zkt, PingBothServers)
{
    zkt::test::LoopbackServer server;
    server.SetAnswer({200, "text/xml",
                      "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                      "<r:pingResponse xmlns:r=\"urn:x\"/></e:Body></e:Envelope>"});

    const auto bank = RunZkt({"ping", "mw", "--url", server.Url(), "--raw"});
    EXPECT_EQ(bank.exitCode, 0) << bank.err;
    EXPECT_EQ(bank.out.rfind("Banki felület - ping sikeres\n--- request ---\n", 0), 0u) << bank.out;
    EXPECT_NE(bank.out.find("<NS1:ping xmlns:NS1=\"urn:zam.mwaccess\">"), std::string::npos);
    EXPECT_NE(bank.out.find("<r:pingResponse"), std::string::npos);
    EXPECT_NE(bank.err.find("Banki felület - ping folyamatban"), std::string::npos);

    // The merchant address as the window joins it from the INI file.
    const auto ini = WriteFile("zkt.ini", "[KosarixServer]\nServerAddress=" + server.Url("") +
                                              "\nServerContext=/zamkosarix/services/ZAMKosarix\n");
    const auto merchant = RunZkt({"ping", "merchant", "--ini", ini});
    EXPECT_EQ(merchant.exitCode, 0) << merchant.err;
    EXPECT_EQ(merchant.out, "Kliens oldali Kosarix szerver - ping sikeres\n");
    EXPECT_EQ(server.LastRequest().path, "/zamkosarix/services/ZAMKosarix");
}

TEST_F(Zkt, PingGoesThroughTheProxyOfTheEnvironment)
{
    // The proxy gets the request for a host nobody resolves: no name lookup happens here.
    zkt::test::LoopbackServer proxy;
    proxy.SetAnswer({200, "text/xml",
                     "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
                     "<r:pingResponse xmlns:r=\"urn:x\"/></e:Body></e:Envelope>"});
    const auto run = RunZkt({"ping", "merchant", "--url", "http://shop.invalid/zamkosarix"}, "",
                            {"http_proxy=" + proxy.Url(""), "no_proxy=", "NO_PROXY="});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(proxy.LastRequest().count, 1);
}

TEST_F(Zkt, PingFailures)
{
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char *messagePart;
    };
    const auto emptyIni = WriteFile("empty.ini", "[ZAMServer]\n");
    const Case cases[] = {
        {{"ping", "mw", "--url", "http://127.0.0.1:1/mw"},
         1,
         "Ping sikertelen.\nzkt: Failed to connect to 127.0.0.1 port 1"},
        {{"ping", "merchant", "--url", "ftp://127.0.0.1/x"},
         1,
         "Invalid url 'ftp://127.0.0.1/x' - only supports 'http' and 'https' schemes"},
        {{"ping", "mw", "--ini", emptyIni}, 1, "Ping sikertelen."},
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

} // namespace
