// Runs a program as cmd.exe runs `echo 123 | program`: its standard input a
// pipe made by CreatePipe, which this program writes "123" CR LF into and
// closes; or, with "none", no standard input handle at all, as a program
// started with its input closed; or, with "spill DIR", a word of 10^5 ones
// and the word 5 through the pipe, with the temporary directory DIR and a
// memory budget of 4K, so that the word goes to a temporary file there; or,
// with "file PATH", the file opened by CreateFile, as cmd.exe opens it for
// `program < PATH`, a handle that can be opened again, and once the program
// is done the handle's file pointer written on standard error as
// "offset N".
// Standard output and error are this program's; the exit status is the
// program's, or 100 and up where it could not be run.
// Usage: windows_pipe_helper PROGRAM.exe pipe|none|spill [DIR]|file PATH
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace {

HANDLE inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                  DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    return 100;
  }
  const std::string_view how = argv[2];
  std::string input = "123\r\n";
  if (how == "spill" && argc == 4) {
    SetEnvironmentVariableA("TMP", argv[3]);
    SetEnvironmentVariableA("TEMP", argv[3]);
    SetEnvironmentVariableA("NAGYSZAM_MEMORY", "4K");
    input = std::string(100'000, '1') + " 5\r\n";
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  const bool file = how == "file" && argc == 4;
  if (file) {
    read_end = CreateFileA(argv[3], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (read_end == INVALID_HANDLE_VALUE) {
      return 105;
    }
  } else if (CreatePipe(&read_end, &write_end, &inherit, 0) == 0) {
    return 101;
  }
  if (!file) {
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = how == "none" ? nullptr : read_end;
  start.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  start.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  std::string command = std::string("\"") + argv[1] + "\"";
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                     &process) == 0) {
    return 102;
  }
  if (!file) {
    // The writer goes away: the end of input, as the pipe reports it.
    CloseHandle(read_end);
    DWORD written = 0;
    WriteFile(write_end, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(write_end);
  }
  if (WaitForSingleObject(process.hProcess, 60'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 103);
  }
  if (file) {
    // The handle the program shared: where the next reader would start.
    LARGE_INTEGER at{};
    SetFilePointerEx(read_end, LARGE_INTEGER{}, &at, FILE_CURRENT);
    const std::string offset = "offset " + std::to_string(at.QuadPart) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), offset.data(), static_cast<DWORD>(offset.size()),
              &written, nullptr);
  }
  DWORD status = 104;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
