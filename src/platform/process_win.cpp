#include "platform/process.hpp"
#include "platform/process_text.hpp"

#include <cerrno>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/win_cmdline.hpp"
#include "platform/win_system.hpp"

namespace vesk::platform {
namespace {

std::wstring environmentVariable(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD n = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(n < size ? n : 0);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> items;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(L';', start);
    std::wstring item = list.substr(start, end == std::wstring::npos ? end : end - start);
    if (!item.empty()) items.push_back(std::move(item));
    if (end == std::wstring::npos) return items;
    start = end + 1;
  }
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool isFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The executable `name` stands for, found the way a command prompt would:
// as given when it already carries one of the PATHEXT extensions, else with
// each of them in turn.
std::optional<std::wstring> withExtension(const std::wstring& name,
                                          const std::vector<std::wstring>& extensions) {
  std::wstring lowered = lower(name);
  for (const std::wstring& ext : extensions)
    if (lowered.size() > ext.size() && lowered.ends_with(lower(ext)) && isFile(name)) return name;
  for (const std::wstring& ext : extensions)
    if (std::wstring candidate = name + ext; isFile(candidate)) return candidate;
  return std::nullopt;
}

std::vector<std::wstring> executableExtensions() {
  std::vector<std::wstring> extensions = splitList(environmentVariable(L"PATHEXT"));
  if (extensions.empty()) extensions = {L".com", L".exe", L".bat", L".cmd"};
  return extensions;
}

// A name without a folder is looked up on PATH only: not in the current
// folder, so a file dropped into a project cannot stand in for git.
std::optional<std::wstring> findProgram(std::string_view program) {
  std::vector<std::wstring> extensions = executableExtensions();
  std::wstring name = widen(program);
  if (program.find_first_of("/\\:") != std::string_view::npos)
    return withExtension(name, extensions);
  for (std::wstring folder : splitList(environmentVariable(L"PATH"))) {
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.ends_with(L'\\') && !folder.ends_with(L'/')) folder += L'\\';
    if (auto found = withExtension(folder + name, extensions)) return found;
  }
  return std::nullopt;
}

// A handle the child may inherit, duplicated so that our own stays as it is.
Result<Handle> inheritableCopy(HANDLE h, std::string_view program) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return fail(execError(program, win32ErrorText(::GetLastError())));
  return Handle(copy);
}

Result<Handle> openNul(DWORD access, std::string_view program) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(execError(program, win32ErrorText(::GetLastError())));
  return Handle(h);
}

struct Pipe {
  Handle read;
  Handle write;
};

// Only the child's end is inheritable: our end in the child would keep the
// pipe open and its reader from ever seeing end of file.
Result<Pipe> makePipe(bool childReads, std::string_view program) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, 0))
    return fail(execError(program, win32ErrorText(::GetLastError())));
  Pipe pipe{Handle(r), Handle(w)};
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

void drain(Handle& from, std::string& into) {
  char chunk[16384];
  DWORD got = 0;
  while (::ReadFile(from.get(), chunk, sizeof chunk, &got, nullptr) && got > 0)
    into.append(chunk, got);
  from.reset();
}

Error startError(const Command& command, const std::string& dir, DWORD err) {
  if (!dir.empty()) {
    DWORD attributes = ::GetFileAttributesW(widen(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return chdirError(dir, win32ErrorText(::GetLastError()));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return chdirError(dir, errorText(ENOTDIR));
  }
  return execError(command.program, win32ErrorText(err));
}

}  // namespace

Result<Finished> run(const Command& command) {
  const std::string dir(command.dir);
  std::optional<std::wstring> exe = findProgram(command.program);
  if (!exe) {
    if (command.program.find_first_of("/\\:") == std::string_view::npos)
      return fail(notOnPathError(command.program, "%PATH%"));
    return fail(execError(command.program, errorText(ENOENT)));
  }

  // A batch file (a git.cmd shim, say) runs through cmd.exe, which would
  // read a "&" or "%" in a commit message as part of its own command line;
  // the arguments come from the user, so such a file is started only with
  // arguments that cmd.exe passes on untouched. The argument is not named:
  // it may hold the token of a clone address.
  if (std::string path = narrow(*exe); isBatchFile(path)) {
    for (const std::string& arg : command.args)
      if (cmdWouldInterpret(arg))
        return fail(execError(command.program,
                              path + " is a batch file, and cmd.exe would act on characters "
                                     "of its arguments"));
  }

  // The child's three handles, and our ends of the pipes.
  Handle childIn, childOut, childErr;
  Handle inWrite, outRead, errRead;

  if (command.input) {
    TRY_ASSIGN(Pipe pipe, makePipe(true, command.program));
    childIn = std::move(pipe.read);
    inWrite = std::move(pipe.write);
  } else {
    TRY_ASSIGN(childIn, openNul(GENERIC_READ, command.program));
  }

  auto connect = [&](Sink sink, int fd, Handle& ours, Handle& childs) -> Result<void> {
    switch (sink) {
      case Sink::Inherit: {
        TRY_ASSIGN(childs, inheritableCopy(standardHandle(fd), command.program));
        break;
      }
      case Sink::Discard: {
        TRY_ASSIGN(childs, openNul(GENERIC_WRITE, command.program));
        break;
      }
      case Sink::Capture: {
        TRY_ASSIGN(Pipe pipe, makePipe(false, command.program));
        ours = std::move(pipe.read);
        childs = std::move(pipe.write);
        break;
      }
    }
    return {};
  };
  TRY(connect(command.out, 1, outRead, childOut));
  if (command.errToOut) {
    // One handle for both streams, so captured text interleaves as written.
    TRY_ASSIGN(childErr, inheritableCopy(childOut.get(), command.program));
  } else {
    TRY(connect(command.err, 2, errRead, childErr));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn.get();
  startup.hStdOutput = childOut.get();
  startup.hStdError = childErr.get();

  // Children see argv[0] as the name they were asked by, like on Linux;
  // the file that runs is the one found on PATH.
  std::wstring commandLine = widen(windowsCommandLine(command.program, command.args));
  std::wstring workDir = widen(dir);
  PROCESS_INFORMATION info{};
  // Inheritable handles are made only here and on this thread, so the only
  // ones a child receives are the three just above.
  if (!::CreateProcessW(exe->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr,
                        dir.empty() ? nullptr : workDir.c_str(), &startup, &info))
    return fail(startError(command, dir, ::GetLastError()));
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  childIn.reset();
  childOut.reset();
  childErr.reset();

  // Anonymous pipes cannot be waited on together, so input and standard
  // error get a thread each while this one reads standard output. Each
  // side then keeps going whatever order the child reads and writes in.
  Finished finished;
  std::thread feeder, errReader;
  if (inWrite.open()) {
    feeder = std::thread([&inWrite, input = command.input.value_or(std::string_view())]() mutable {
      while (!input.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size(), 1 << 16));
        DWORD written = 0;
        // A child that stopped reading breaks the pipe; the rest is not wanted.
        if (!::WriteFile(inWrite.get(), input.data(), chunk, &written, nullptr)) break;
        input.remove_prefix(written);
      }
      inWrite.reset();  // the child sees end of input
    });
  }
  if (errRead.open()) errReader = std::thread([&] { drain(errRead, finished.err); });
  if (outRead.open()) drain(outRead, finished.out);
  if (errReader.joinable()) errReader.join();
  if (feeder.joinable()) feeder.join();

  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code))
    return fail(waitError(win32ErrorText(::GetLastError())));
  finished.exitCode = static_cast<int>(code);
  return finished;
}

// Windows has no signals: every ending is an exit status, and
// Finished::signal stays 0.
std::string signalText(int signal) { return "signal " + std::to_string(signal); }

}  // namespace vesk::platform
