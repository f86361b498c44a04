#include "host/program_flags.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace qm::host {

namespace {

// The options Qt 6 takes from the command line on X11 and Wayland (its
// application classes and the xcb platform), with one dash or two; each
// with a value takes the next argument, and the three marked also take
// "=value".
struct QtOption {
  std::string_view name;
  bool value;
  bool valueAfterEquals;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true, false},        {"platformpluginpath", true, false}, {"platformtheme", true, false},
    {"plugin", true, false},          {"qwindowgeometry", true, false},    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},    {"session", true, false},            {"style", true, true},
    {"stylesheet", true, true},       {"display", true, false},            {"geometry", true, false},
    {"name", true, false},            {"title", true, false},              {"visual", true, false},
    {"qmljsdebugger", false, true},   {"reverse", false, false},           {"widgetcount", false, false},
    {"nograb", false, false},         {"dograb", false, false},
};

enum class QtReading { notQt, alone, withValue };

// Whether `argument` is one of Qt's options and whether it takes the next
// argument as its value.
QtReading qtOption(std::string_view argument) {
  std::string_view name = argument.substr(1);
  if (name.starts_with('-')) name.remove_prefix(1);
  const std::size_t equals = name.find('=');
  const std::string_view bare = name.substr(0, equals);
  for (const QtOption& option : kQtOptions) {
    if (option.name != bare) continue;
    if (equals != std::string_view::npos) return option.valueAfterEquals ? QtReading::alone : QtReading::notQt;
    return option.value ? QtReading::withValue : QtReading::alone;
  }
  return QtReading::notQt;
}

}  // namespace

ProgramFlags parseProgramFlags(const std::vector<std::string>& arguments) {
  ProgramFlags flags;
  auto answer = [&flags](ProgramFlags::Answer given, const std::string& argument) {
    if (flags.answer != ProgramFlags::Answer::start) return;
    flags.answer = given;
    if (flags.failed()) flags.offending = argument;
  };
  bool operandsOnly = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (operandsOnly || argument.size() < 2 || argument[0] != '-') {
      flags.operands.push_back(argument);
    } else if (argument == "--") {
      operandsOnly = true;
    } else if (argument == "--exit-after-first-frame") {
      flags.exitAfterFirstFrame = true;
    } else if (argument == "--documents") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        answer(ProgramFlags::Answer::missingValue, argument);
        if (i + 1 < arguments.size()) ++i;
        continue;
      }
      flags.documents = std::filesystem::absolute(arguments[++i]);
    } else if (argument == "--help" || argument == "-h") {
      answer(ProgramFlags::Answer::help, argument);
    } else if (argument == "--version") {
      answer(ProgramFlags::Answer::version, argument);
    } else {
      switch (qtOption(argument)) {
        case QtReading::alone: break;
        case QtReading::withValue:
          if (i + 1 >= arguments.size()) {
            answer(ProgramFlags::Answer::missingValue, argument);
          } else {
            ++i;
            if (argument == "-platform" || argument == "--platform") flags.platform = arguments[i];
            if (argument == "-display" || argument == "--display") flags.display = arguments[i];
          }
          break;
        case QtReading::notQt: answer(ProgramFlags::Answer::unknownOption, argument); break;
      }
    }
  }
  return flags;
}

Folders::Overrides ProgramFlags::folderOverrides() const {
  Folders::Overrides overrides;
  if (documents) {
    overrides.documents = *documents;
    overrides.applicationSupport = *documents / "application-support";
    overrides.temporary = *documents / "temporary";
  }
  return overrides;
}

namespace {

// Whether the X server `display` names accepts a connection: the whole
// handshake, its authorisation included, as Qt's xcb platform makes it,
// within `limit`. xcb_connect waits for the server's answer with no limit
// (a listener that accepts and stays silent would hold the start for good),
// so it runs on a thread of its own; one that has not answered by then is
// left to end when the listener lets go, or with the process.
bool xDisplayAnswers(const std::string& display, std::chrono::milliseconds limit) {
  if (display.empty()) return false;
  struct Probe {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<bool> answers;
  };
  auto probe = std::make_shared<Probe>();
  std::thread([probe, display] {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    // A connection that failed is freed the same way.
    xcb_disconnect(connection);
    {
      const std::lock_guard<std::mutex> guard(probe->mutex);
      probe->answers = answers;
    }
    probe->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(probe->mutex);
  probe->ended.wait_for(lock, limit, [&probe] { return probe->answers.has_value(); });
  return probe->answers.value_or(false);
}

// Whether a listener accepts a connection on the local socket at `path`.
bool localSocketAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int connected = -1;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  ::close(fd);
  return connected == 0;
}

bool waylandDisplayAnswers(const EnvironmentLookup& environment) {
  if (const std::optional<std::string> handed = environment("WAYLAND_SOCKET"); handed && !handed->empty()) {
    return true;
  }
  std::string name = environment("WAYLAND_DISPLAY").value_or(std::string());
  if (name.empty()) name = "wayland-0";
  if (name.starts_with('/')) return localSocketAnswers(name);
  const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->starts_with('/')) return false;
  return localSocketAnswers(*runtime + "/" + name);
}

bool named(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

bool displayAnswers(std::string_view platform, const ProgramFlags& flags, const EnvironmentLookup& environment) {
  return displayAnswers(platform, flags, environment, kXHandshakeLimit);
}

bool displayAnswers(std::string_view platform, const ProgramFlags& flags, const EnvironmentLookup& environment,
                    std::chrono::milliseconds xHandshakeLimit) {
  if (platform == "xcb") {
    return xDisplayAnswers(named(flags.display) ? *flags.display : environment("DISPLAY").value_or(std::string()),
                           xHandshakeLimit);
  }
  if (platform == "wayland" || platform.starts_with("wayland-")) return waylandDisplayAnswers(environment);
  return true;
}

bool windowCanShow(const ProgramFlags& flags, const EnvironmentLookup& environment, const DisplayProbe& answers) {
  std::optional<std::string> platforms = flags.platform;
  if (!platforms || platforms->empty()) platforms = environment("QT_QPA_PLATFORM");
  if (platforms && !platforms->empty()) {
    std::string_view rest = *platforms;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // "name:options"
      entry = entry.substr(0, entry.find(':'));
      if (!entry.empty() && entry != "offscreen" && entry != "minimal" && answers(entry)) return true;
    }
    return false;
  }
  if ((named(flags.display) || named(environment("DISPLAY"))) && answers("xcb")) return true;
  return named(environment("WAYLAND_DISPLAY")) && answers("wayland");
}

bool windowCanShow(const ProgramFlags& flags, const EnvironmentLookup& environment) {
  return windowCanShow(flags, environment,
                       [&](std::string_view platform) { return displayAnswers(platform, flags, environment); });
}

std::chrono::milliseconds sinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::chrono::milliseconds(0);
  // The command name may hold spaces and parentheses: the fields count from
  // the last ")". The start time is field 22, the 20th after it.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  long long ticks = 0;
  if (!(fields >> ticks)) return std::chrono::milliseconds(0);
  const long hertz = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (hertz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::chrono::milliseconds(0);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const long long startMs = ticks * 1000 / hertz;
  return std::chrono::milliseconds(nowMs > startMs ? nowMs - startMs : 0);
}

}  // namespace qm::host
