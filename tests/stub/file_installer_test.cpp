// Installing one member file through the version service, and expanding the setup script.
#include <stub_support/stub_support.h>

#include <algorithm>
#include <cstring>

#include "core/context.h"
#include "core/version_service.h"
#include "install/file_installer.h"
#include "payload/script.h"

using namespace stubsupport;

// Calls the installing code directly, without dialogs or a complete run, against a context that
// the fixture builds by hand. A test puts a packed member into the temporary folder, calls
// InstallFile or ExpandSetupScript, and checks the returned number, the recorded calls to the
// version service and the files on disk. A return of 0 means success and other values name the
// failure. The context is also published through g_context, so both pointers have to change
// together whenever it is rebuilt.
class FileInstaller : public StubScenario {
 protected:
  // The base set-up comes first because the context creates its temporary folder on the simulated
  // machine. The target directory ends in a backslash, as file names are appended to it directly.
  void SetUp() override {
    StubScenario::SetUp();
    context = new InstallContext(hostwin::ModuleInstance());
    ASSERT_TRUE(context->IsUsable() && context->HasTempFolder());
    g_context = context;
    strcpy(context->paths.targetDir, "C:\\Tools\\");
    ASSERT_TRUE(hostwin::MakeDirs("C:\\Tools"));
  }
  // The folder goes while the context still knows its path, and g_context is cleared before the
  // object is deleted. The version library is released before the base class takes the machine
  // down.
  void TearDown() override {
    context->RemoveTempFolder();
    g_context = nullptr;
    delete context;
    version::Release();
    StubScenario::TearDown();
  }
  // Puts member index into the run's folder.
  void PutMember(int index, const std::string& contents) {
    ASSERT_TRUE(hostwin::WriteBytes(std::string(context->paths.tempDir) + std::to_string(index),
                                    PackMember(contents)));
  }
  InstallContext* context = nullptr;
};

// Several bits can be set at once, and the first match in a fixed order decides. VIF_WRITEPROT
// with VIF_FILEINUSE gives 26, not 23, so write protection is tested earlier. VIF_CANNOTDELETE
// counts as a failure (37) just when VIF_TEMPFILE accompanies it; by itself it gives 0, as do the
// bits for an older or mismatched source.
TEST_F(FileInstaller, ResultBitsTranslateInTheirOrder) {
  struct Case {
    DWORD bits;
    int id;
  } cases[] = {
      {0, 0},
      {VIF_TEMPFILE, 0},
      {VIF_MISMATCH | VIF_SRCOLD | VIF_DIFFTYPE | VIF_CANNOTDELETECUR | VIF_BUFFTOOSMALL, 0},
      {VIF_CANNOTDELETE, 0},
      {VIF_DIFFLANG, 24},
      {VIF_DIFFCODEPG, 25},
      {VIF_WRITEPROT, 26},
      {VIF_FILEINUSE, 23},
      {VIF_ACCESSVIOLATION, 28},
      {VIF_SHARINGVIOLATION, 29},
      {VIF_OUTOFMEMORY, 30},
      {VIF_CANNOTREADSRC, 27},
      {VIF_CANNOTREADDST, 13},
      {VIF_OUTOFSPACE, 33},
      {VIF_CANNOTCREATE, 34},
      {VIF_CANNOTRENAME, 35},
      {VIF_CANNOTLOADLZ32, 36},
      {VIF_CANNOTDELETE | VIF_TEMPFILE, 37},
      {VIF_WRITEPROT | VIF_FILEINUSE, 26},
      {VIF_CANNOTREADDST | VIF_OUTOFSPACE, 13},
      {VIF_CANNOTLOADLZ32 | VIF_CANNOTDELETE | VIF_TEMPFILE, 36},
      {VIF_DIFFLANG | VIF_CANNOTREADDST, 24},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(InstallFailureText(cases[i].bits), cases[i].id) << "case " << i;
  }
}

// An installation is two service calls, one to find the place and one to install. Application and
// Windows files are installed under the member number and renamed afterwards: member 4 arrives as
// "4" and ends as "my app.exe". Shared files and the temporary copy are given their final name at
// once.
TEST_F(FileInstaller, EachKindGoesToItsPlaceUnderItsName) {
  struct Case {
    InstallKind kind;
    int member;
    const char* name;
    DWORD findFlags, installFlags;
    const char* destName;  // as the service is asked
    std::string folder;    // where the file ends up
  } cases[] = {
      {TempCopy, 0, "00", 0, 3, "00", std::string(context->paths.tempDir)},
      {AppFile, 4, "my app.exe", 0, 3, "4", "C:\\Tools\\"},
      {SharedFile, 2, "shared.dll", 1, 0, "shared.dll", hostwin::SystemDir() + "\\"},
      {WindowsFile, 1, "Un Install.exe", 0, 3, "1", hostwin::WindowsDir() + "\\"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    // Clearing the records lets the count of two calls below apply to this case alone.
    hostwin::ClearRecords();
    std::string contents = "contents of member " + std::to_string(cases[i].member);
    PutMember(cases[i].member, contents);
    EXPECT_EQ(InstallFile(context, cases[i].member, cases[i].name, cases[i].kind), 0);
    const std::vector<hostwin::VerCall>& calls = hostwin::VerCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, cases[i].findFlags);
    EXPECT_EQ(calls[0].fileName, cases[i].name);
    EXPECT_EQ(calls[0].appDir, "C:\\Tools\\");
    EXPECT_EQ(calls[0].winDir, hostwin::WindowsDir());
    EXPECT_EQ(calls[1].flags, cases[i].installFlags);
    EXPECT_EQ(calls[1].srcFileName, std::to_string(cases[i].member));
    EXPECT_EQ(calls[1].destFileName, cases[i].destName);
    EXPECT_EQ(calls[1].srcDir, context->paths.tempDir);
    // Appending a dummy name and resolving the full path makes the comparison independent of a
    // closing backslash in either directory.
    EXPECT_EQ(hostwin::FullPath(calls[1].destDir + "\\x"), hostwin::FullPath(cases[i].folder + "x"));
    EXPECT_EQ(hostwin::ReadBytes(cases[i].folder + cases[i].name).value_or("<none>"), contents);
    if (cases[i].kind == AppFile || cases[i].kind == WindowsFile) {
      EXPECT_FALSE(hostwin::Exists(cases[i].folder + std::to_string(cases[i].member)));
      EXPECT_EQ(hostwin::FullPath(hostwin::CurrentDir() + "\\x"),
                hostwin::FullPath(cases[i].folder + "x"))
          << "the current directory is left at the destination";
    }
  }
}

TEST_F(FileInstaller, ServiceFailuresAndTheirClearingUp) {
  // No copy under the member number stays after a failure.
  const std::vector<std::string> oldOnly = {"target.dll"};
  const std::vector<std::string> none = {};  // the old copy deleted, the new one not in place
  // The handle lives outside the lambda because it must stay open during InstallFile and be closed
  // after it. It permits shared reading but not deletion, which produces the sharing violation,
  // 29.
  HANDLE held = INVALID_HANDLE_VALUE;         // another program's handle on the old copy
  struct Case {
    const char* what;
    InstallKind kind;
    std::function<void()> fault;
    int result;
    bool installCalled;
    std::vector<std::string> left;  // the destination folder afterwards
  } cases[] = {
      {"in use when found", AppFile, [] { hostwin::AddFindFault("*", VFF_FILEINUSE); }, 23,
       false, oldOnly},
      {"temporary copy and in use", AppFile,
       [] { hostwin::AddInstallFault("*", VIF_TEMPFILE | VIF_FILEINUSE); }, 23, true, oldOnly},
      {"write-protected and in use", AppFile,
       [] { hostwin::AddInstallFault("*", VIF_WRITEPROT | VIF_FILEINUSE); }, 26, true, oldOnly},
      {"old file not deleted", AppFile,
       [] { hostwin::AddInstallFault("*", VIF_TEMPFILE | VIF_CANNOTDELETE); }, 37, true, oldOnly},
      {"out of space", AppFile, [] { hostwin::AddInstallFault("*", VIF_OUTOFSPACE); }, 33, true,
       oldOnly},
      {"shared copy newer", SharedFile,
       [] { hostwin::AddInstallFault("*", VIF_TEMPFILE | VIF_SRCOLD); }, 0, true, oldOnly},
      {"old file cannot be removed", AppFile,
       [] { hostwin::SetReadOnly("C:\\Tools\\target.dll"); }, 37, true, oldOnly},
      {"old file held open", AppFile,
       [&held] {
         held = CreateFileA("C:\\Tools\\target.dll", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
       },
       29, true, oldOnly},
      {"final name cannot be given", AppFile,
       [] { hostwin::FailFileCreate("C:\\Tools\\target.dll"); }, 38, true, none},
      {"no version library", AppFile,
       [] { hostwin::FailLoadLibrary(hostwin::SystemDir() + "\\version.dll"); }, 36, false,
       oldOnly},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i << ": " << cases[i].what);
    // Everything tied to the old machine is given up before the reset, and the context is then
    // built anew. Releasing the version library matters for the last case, where a library that
    // was still loaded would hide the load failure.
    context->RemoveTempFolder();
    delete context;
    version::Release();
    hostwin::ResetMachine(hostwin::MachineRoot());
    context = new InstallContext(hostwin::ModuleInstance());
    g_context = context;
    strcpy(context->paths.targetDir, "C:\\Tools\\");
    ASSERT_TRUE(hostwin::WriteBytes("C:\\Tools\\target.dll", "old"));
    ASSERT_TRUE(hostwin::WriteBytes(hostwin::SystemDir() + "\\target.dll", "old"));
    PutMember(5, "new");
    // The fault is set last, so that it affects InstallFile and not the preparation of the files.
    cases[i].fault();
    EXPECT_EQ(InstallFile(context, 5, "target.dll", cases[i].kind), cases[i].result);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    // A failure in the find step, or in loading the library, must end the attempt before the
    // install call.
    EXPECT_EQ(Installs().size(), cases[i].installCalled ? 1u : 0u);
    EXPECT_EQ(hostwin::ListDir("C:\\Tools"), cases[i].left) << "no temporary copy stays behind";
    // An older source counts as success with result 0, yet the newer shared copy must stay as it
    // was.
    if (cases[i].kind == SharedFile) {
      EXPECT_EQ(hostwin::ReadBytes(hostwin::SystemDir() + "\\target.dll").value_or(""), "old");
    }
  }
}

TEST_F(FileInstaller, LoadsTheServiceByItsFullPath) {
  PutMember(3, "x");
  EXPECT_EQ(InstallFile(context, 3, "x.txt", AppFile), 0);
  // Every library, the service's and the random generator's, is named by its full path in the
  // system folder.
  std::vector<std::string> names;
  for (const std::string& call : hostwin::LoadLibraryCalls()) {
    // A name without a directory fails this check: rfind finds no backslash, so the whole name is
    // compared with the system folder.
    EXPECT_TRUE(SameName(call.substr(0, call.rfind('\\')), hostwin::SystemDir())) << call;
    names.push_back(call.substr(call.rfind('\\') + 1));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "version.dll"), names.end());
}

TEST_F(FileInstaller, NamesThatDoNotFitAreRefused) {
  PutMember(3, "x");
  // The name has 291 characters and the target directory 9, which makes 300. The refusal must come
  // before the install call, not from a truncated path.
  std::string name(300 - 9, 'n');  // with C:\Tools\ this passes 259 characters
  EXPECT_EQ(InstallFile(context, 3, name.c_str(), AppFile), 40);
  EXPECT_TRUE(Installs().empty());
}

TEST_F(FileInstaller, ScriptExpansionLeavesTheTextUnderZero) {
  // Lower-case names and a 450-character value are used on purpose. The lookups below ask in other
  // letter cases, and the long value comes back cut to 399 characters.
  std::string script = "[gen]\r\nappname=Lower Case\r\n[File]\r\nNum=2\r\n0=" +
                       std::string(450, 'v') + "\r\n";
  PutMember(0, script);
  // No extraction has run here, so the member count has to be set by hand before the script is
  // expanded.
  context->memberCount = 1;
  // The script is expanded to "00" and then takes the place of the packed "0", so the final name
  // holds readable text and the intermediate one is gone.
  EXPECT_EQ(ExpandSetupScript(context), 0u);
  std::string folder = context->paths.tempDir;
  EXPECT_EQ(std::string(context->paths.scriptPath), folder + "0");
  EXPECT_EQ(hostwin::ReadBytes(folder + "0").value_or(""), script);
  EXPECT_FALSE(hostwin::Exists(folder + "00"));
  EXPECT_STREQ(context->ReadScriptString("GEN", "AppName"), "Lower Case");
  EXPECT_EQ(std::string(context->ReadScriptString("File", "0")), std::string(399, 'v'));
  EXPECT_EQ(context->ReadScriptInt("file", "NUM"), 2u);
  EXPECT_EQ(context->ReadScriptInt("File", "Missing"), 0u);

  // A member 0 that cannot be expanded is a damaged package, and the lookups stay at their
  // defaults.
  ASSERT_TRUE(hostwin::WriteBytes(folder + "0", std::string("SZDD\x88\xF0\x27\x33\x41\0\xFF\xFF\xFF\x7F", 14) + "junk"));
  EXPECT_EQ(ExpandSetupScript(context), 32u);
  // The earlier expansion succeeded, so these checks also show that a failed one leaves no old
  // values readable.
  EXPECT_STREQ(context->ReadScriptString("Gen", "AppName"), "");
  EXPECT_EQ(context->ReadScriptInt("File", "Num"), 0u);
}

TEST_F(FileInstaller, TextsComeFromTheStringTable) {
  EXPECT_STREQ(context->LoadText(2), "Installation Wizard");
  // The pointer is kept on purpose: after the next lookup it reads as empty, because that lookup
  // overwrites the buffer. Callers must copy a text they need beyond the next LoadText.
  const char* first = context->LoadText(18);
  EXPECT_STREQ(context->LoadText(19), "") << "an absent id gives the empty text, not the last one";
  EXPECT_STREQ(first, "") << "every lookup shares one buffer";
  // This is the same number that a failed script expansion returns, so that result can be used
  // directly as a text id.
  EXPECT_STREQ(context->LoadText(32), "The installation package is damaged or incomplete.");
}

TEST_F(FileInstaller, TheTemporaryFolderGoesWhileItIsCurrent) {
  // A temporary copy reported while the script is expanded leaves the run's folder current.
  PutMember(0, "[Gen]\r\nAppName=A\r\n");
  hostwin::AddInstallFault("00", VIF_TEMPFILE | VIF_SRCOLD);
  EXPECT_EQ(InstallFile(context, 0, "00", TempCopy), 0);
  std::string folder = context->paths.tempDir;
  // This confirms the precondition. Windows does not remove a directory that is a process's
  // current one, so without it the removal below would prove little.
  ASSERT_TRUE(SameName(hostwin::FullPath(hostwin::CurrentDir() + "\\x"), folder + "x"));
  // The removal has to leave the folder before deleting it. TearDown calls it again on the same
  // context, so a repeated call must do no harm.
  context->RemoveTempFolder();
  EXPECT_FALSE(hostwin::Exists(folder));
  EXPECT_TRUE(TempFolderEmpty());
}
