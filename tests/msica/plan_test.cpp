// The custom actions' decisions, as the deferred actions read them back: the
// fields survive whatever bytes they hold, the properties and what is found
// decide VyxConfigure's one vyxctl run and whether its refusal fails the
// install, the rollback actions are handed the state before, and a removal
// passes only when nothing of the folder is left registered.
#include "plan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vyx::msi::Mode;
using Fields = std::vector<std::string>;

TEST(MsicaFields, EveryRunOfFieldsComesBackWhole) {
    const std::vector<Fields> cases = {
        {},
        {""},
        {"", ""},
        {"a"},
        {"12:ab", "3:", ":", "0:"},
        {"C:\\vyx apps\\x64\\", "required", "", "install", "--keep", "--set",
         "startcmd=\"C:\\a 1\\s.exe\" 5:3"},
        {std::string("nul\0inside", 10), std::string(1000, 'x'), "\r\n"},
    };
    for (const Fields& fields : cases) {
        const auto back = vyx::msi::unpack(vyx::msi::pack(fields));
        ASSERT_TRUE(back) << vyx::msi::pack(fields);
        EXPECT_EQ(*back, fields) << vyx::msi::pack(fields);
    }
}

TEST(MsicaFields, DataThatIsNotWholeFieldsIsRefused) {
    for (const std::string data :
         {"3:ab", "x:abc", ":abc", "3abc", "2:ab1", "2:ab3:cd", "-1:a", "99999999999999999999999:a"}) {
        EXPECT_FALSE(vyx::msi::unpack(data)) << data;
    }
}

TEST(MsicaFields, BytesTravelAsHexAndBack) {
    const std::string bytes("servername=a\r\n\0\xff\x81 \xe9", 19);
    const std::string hex = vyx::msi::toHex(bytes);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(vyx::msi::fromHex(hex), bytes);
    EXPECT_EQ(vyx::msi::fromHex(""), std::string());
    for (const std::string bad : {"a", "0g", "0A", "zz"}) {
        EXPECT_FALSE(vyx::msi::fromHex(bad)) << bad;
    }
}

// One install's situation: the properties given and what VyxPrepare finds.
struct Situation {
    const char* what;
    std::map<std::string, std::string> properties;
    std::string service; // registered for the folder's program
    bool dat;            // the folder holds a VYXService.dat
    std::string beside;  // a VYXService.dat beside the package
    Mode mode;
    std::string config;
    Fields vyxctl;
};

const Fields kRegistration = {"--start", "demand", "--account", "NT SERVICE\\appService"};

vyx::msi::Found found(const Situation& s) {
    vyx::msi::Found found;
    found.property = [&s](const char* name) {
        const auto it = s.properties.find(name);
        return it == s.properties.end() ? std::string() : it->second;
    };
    found.folder = "C:\\vyx apps\\x64\\";
    found.service = s.service;
    if (!s.service.empty()) {
        found.registration = kRegistration;
    }
    if (s.dat) {
        found.dat = "servername=app\r\n";
    }
    found.beside = s.beside;
    found.stopBoundMs = 90000;
    return found;
}

TEST(MsicaPlan, PropertiesAndWhatIsFoundDecideVyxConfiguresRun) {
    const Fields keep = {"install", "--keep"};
    auto with = [&keep](Fields more) {
        Fields all = keep;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Situation> cases = {
        {"a first install given nothing, no file: only the check",
         {},
         "",
         false,
         "",
         Mode::CheckOnly,
         "",
         {"check"}},
        {"a first install given nothing finds a prepared file: registered from it",
         {},
         "",
         true,
         "",
         Mode::Required,
         "",
         keep},
        {"a first install given a key",
         {{"SERVERNAME", "app"}},
         "",
         false,
         "",
         Mode::Required,
         "",
         with({"--set", "servername=app"})},
        {"every key, each value whole",
         {{"SERVERNAME", "a"},
          {"STARTCMD", "\"C:\\a 1\\s.exe\" 5:3"},
          {"STOPCMD", "s;%PATH%"},
          {"KILLCMD", "k"},
          {"MAXTIMEOUT", "60"},
          {"INCREMENTVAL", "7"},
          {"STARTTIME", "30"},
          {"DEBUGLOG", "C:\\t 1.log"}},
         "",
         false,
         "",
         Mode::Required,
         "",
         with({"--set", "servername=a", "--set", "startcmd=\"C:\\a 1\\s.exe\" 5:3", "--set",
               "stopcmd=s;%PATH%", "--set", "killcmd=k", "--set", "maxtimeout=60", "--set", "incrementval=7",
               "--set", "starttime=30", "--set", "debuglog=C:\\t 1.log"})},
        {"an account and a start type for a new registration, with the account's grants",
         {{"ACCOUNT", "NT SERVICE\\x"}, {"STARTTYPE", "demand"}},
         "",
         false,
         "",
         Mode::Required,
         "",
         with({"--account", "NT SERVICE\\x", "--start", "demand", "--grant"})},
        {"a start type alone grants nothing",
         {{"STARTTYPE", "auto"}},
         "",
         false,
         "",
         Mode::Required,
         "",
         with({"--start", "auto"})},
        {"CONFIGFILE",
         {{"CONFIGFILE", "C:\\p\\my.dat"}},
         "",
         false,
         "",
         Mode::Required,
         "C:\\p\\my.dat",
         keep},
        {"a file beside the package",
         {},
         "",
         false,
         "D:\\share\\VYXService.dat",
         Mode::Required,
         "D:\\share\\VYXService.dat",
         keep},
        {"CONFIGFILE before the file beside the package",
         {{"CONFIGFILE", "C:\\p\\my.dat"}},
         "",
         false,
         "D:\\share\\VYXService.dat",
         Mode::Required,
         "C:\\p\\my.dat",
         keep},
        {"an upgrade given nothing that finds no service: its refusal is logged",
         {{"VYX_OLDER_FOUND", "{X}"}},
         "",
         true,
         "",
         Mode::Kept,
         "",
         keep},
        {"a repair given nothing that finds no service",
         {{"Installed", "00:00"}},
         "",
         true,
         "",
         Mode::Kept,
         "",
         keep},
        {"an upgrade of a registered service: registered again as it was, or it fails",
         {{"VYX_OLDER_FOUND", "{X}"}},
         "appService",
         true,
         "",
         Mode::Required,
         "",
         with(kRegistration)},
        {"a repair of a registered service",
         {{"Installed", "00:00"}},
         "appService",
         true,
         "",
         Mode::Required,
         "",
         with(kRegistration)},
        {"an upgrade given an account keeps the registration's own",
         {{"VYX_OLDER_FOUND", "{X}"}, {"ACCOUNT", "NT SERVICE\\other"}, {"INCREMENTVAL", "9"}},
         "appService",
         true,
         "",
         Mode::Required,
         "",
         with({"--set", "incrementval=9", "--start", "demand", "--account", "NT SERVICE\\appService"})},
    };
    for (const Situation& s : cases) {
        const vyx::msi::Plan plan = vyx::msi::prepare(found(s));
        const auto configure = vyx::msi::readConfigure(plan.configure);
        ASSERT_TRUE(configure) << s.what;
        EXPECT_EQ(configure->folder, "C:\\vyx apps\\x64\\") << s.what;
        EXPECT_EQ(configure->mode, s.mode) << s.what;
        EXPECT_EQ(configure->config, s.config) << s.what;
        EXPECT_EQ(configure->vyxctl, s.vyxctl) << s.what;
    }
}

TEST(MsicaPlan, TheOtherActionsAreHandedTheServiceAndTheStateBefore) {
    Situation s{"registered, running, a file", {}, "appService", true, "", Mode::Required, "", {}};
    vyx::msi::Found f = found(s);
    f.running = true;
    f.dat = std::string("servername=app\r\n\0\xff", 18);
    vyx::msi::Plan plan = vyx::msi::prepare(f);
    EXPECT_EQ(vyx::msi::unpack(plan.stop), (Fields{"appService", "90000"}));
    EXPECT_EQ(vyx::msi::unpack(plan.startUndo), (Fields{"appService", "90000"}));
    EXPECT_EQ(vyx::msi::unpack(plan.start), Fields{"appService"});
    EXPECT_EQ(vyx::msi::unpack(plan.stopUndo), Fields{"appService"});
    EXPECT_EQ(vyx::msi::unpack(plan.remove), Fields{"C:\\vyx apps\\x64\\"});
    const auto configureUndo = vyx::msi::readConfigureUndo(plan.configureUndo);
    ASSERT_TRUE(configureUndo);
    EXPECT_EQ(configureUndo->service, "appService");
    EXPECT_EQ(configureUndo->dat, f.dat);
    const auto removeUndo = vyx::msi::readRemoveUndo(plan.removeUndo);
    ASSERT_TRUE(removeUndo);
    EXPECT_TRUE(removeUndo->running);
    Fields again{"install", "--keep"};
    again.insert(again.end(), kRegistration.begin(), kRegistration.end());
    EXPECT_EQ(removeUndo->install, again);

    // Nothing registered, no file: nothing to give back.
    const Situation bare{"nothing", {}, "", false, "", Mode::CheckOnly, "", {}};
    f = found(bare);
    plan = vyx::msi::prepare(f);
    EXPECT_EQ(vyx::msi::unpack(plan.stop), (Fields{"", "90000"}));
    const auto noFile = vyx::msi::readConfigureUndo(plan.configureUndo);
    ASSERT_TRUE(noFile);
    EXPECT_EQ(noFile->service, "");
    EXPECT_FALSE(noFile->dat);
    const auto nothing = vyx::msi::readRemoveUndo(plan.removeUndo);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->install.empty());
}

// VyxConfigureUndo sets DACLs back only where vyxctl's --grant changed them:
// a VYXService.dat that was there before, and a trace folder that was, in a
// run with --grant.
TEST(MsicaPlan, RightsAreHandedBackOnlyWhereGrantChangesThem) {
    const std::string datSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
    const std::string traceSddl = "D:AI(A;OICI;FA;;;SY)";
    const std::string trace = "D:\\logs";
    struct Case {
        const char* what;
        Situation situation;
        bool traceFolder;      // the trace's folder was there
        std::string datRights; // handed to VyxConfigureUndo
        std::string traceRights;
    };
    const std::map<std::string, std::string> account{{"ACCOUNT", "NT SERVICE\\x"}};
    const std::vector<Case> cases = {
        {"--grant, the file and the trace folder were there",
         {"", account, "", true, "", Mode::Required, "", {}},
         true,
         datSddl,
         traceSddl},
        {"--grant, the file was there, no trace folder",
         {"", account, "", true, "", Mode::Required, "", {}},
         false,
         datSddl,
         ""},
        {"--grant, no file before (the file made goes), the trace folder was there",
         {"", account, "", false, "", Mode::Required, "", {}},
         true,
         "",
         traceSddl},
        {"--grant, neither", {"", account, "", false, "", Mode::Required, "", {}}, false, "", ""},
        {"a registration kept: no --grant",
         {"", account, "appService", true, "", Mode::Required, "", {}},
         true,
         "",
         ""},
        {"no account: no --grant",
         {"", {{"SERVERNAME", "a"}}, "", true, "", Mode::Required, "", {}},
         true,
         "",
         ""},
        {"only the check", {"", {}, "", false, "", Mode::CheckOnly, "", {}}, true, "", ""},
    };
    for (const Case& c : cases) {
        vyx::msi::Found f = found(c.situation);
        f.datRights = datSddl; // what VyxPrepare would read, were the file there
        if (c.traceFolder) {
            f.traceFolder = trace;
            f.traceRights = traceSddl;
        }
        const auto undo = vyx::msi::readConfigureUndo(vyx::msi::prepare(f).configureUndo);
        ASSERT_TRUE(undo) << c.what;
        EXPECT_EQ(undo->datRights, c.datRights) << c.what;
        EXPECT_EQ(undo->traceRights, c.traceRights) << c.what;
        EXPECT_EQ(undo->traceFolder, c.traceRights.empty() ? "" : trace) << c.what;
        EXPECT_EQ(undo->dat.has_value(), c.situation.dat) << c.what;
    }
}

TEST(MsicaPlan, DataNotMadeByPrepareIsRefused) {
    const std::string folder = "C:\\v\\";
    for (const Fields& fields : std::vector<Fields>{
             {folder, "required", ""}, {folder, "asked", "", "install"}, {"", "required", "", "install"}}) {
        EXPECT_FALSE(vyx::msi::readConfigure(vyx::msi::pack(fields))) << vyx::msi::pack(fields);
    }
    EXPECT_FALSE(vyx::msi::readConfigure("14:C:\\v\\"));
    for (const Fields& fields : std::vector<Fields>{{folder, "", "2", "", "", "", ""},
                                                    {folder, "", "1", "0", "", "", ""},
                                                    {folder, "", "0", "", "", "D:\\t\\", ""},
                                                    {folder, "", "0", "", ""}}) {
        EXPECT_FALSE(vyx::msi::readConfigureUndo(vyx::msi::pack(fields))) << vyx::msi::pack(fields);
    }
    EXPECT_FALSE(vyx::msi::readRemoveUndo(vyx::msi::pack({folder, "yes", "install", "--keep"})));
}

TEST(MsicaRemove, OnlyAServiceLeftRegisteredFailsTheRemoval) {
    struct Case {
        int exitCode;
        bool stillRegistered;
        bool removed;
    };
    for (const Case& c : {Case{0, false, true}, Case{5, false, true}, Case{5, true, true},
                          Case{6, true, false}, Case{4, true, false}, Case{-1, true, false},
                          Case{2, true, false}, Case{6, false, true}, Case{-1, false, true}}) {
        EXPECT_EQ(vyx::msi::removed(c.exitCode, c.stillRegistered), c.removed)
            << c.exitCode << (c.stillRegistered ? " still registered" : " not registered");
    }
}

} // namespace
