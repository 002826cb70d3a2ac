/*
 * Locates external programs, runs promtool, reads sample values out of metrics text and keeps a
 * node_exporter running for a test. The TNodeExporter constructor picks a port, starts the child
 * and polls it with HttpGet, which thus serves both as the readiness probe and as the tests' way
 * to fetch pages. The child moves into FChild only once /metrics has answered 200, so a null
 * FChild means that the start failed and FReason says why.
 */
#include "e2e/prometheus_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// A port that nothing listens on now: the system's choice for port 0.
int FreeLoopbackPort() {
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return 0;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = 0;
  socklen_t Length = sizeof Address;
  int Port = 0;
  // getsockname overwrites Address with the port that bind chose; on failure Port stays 0, which
  // the caller takes as "none".
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
    Port = ntohs(Address.sin_port);
  ::close(Socket);
  return Port;
}

}  // namespace

std::string FindProgram(const std::string& AName) {
  const char* Path = std::getenv("PATH");
  std::stringstream Folders(Path ? Path : "/usr/bin:/bin");
  for (std::string Folder; std::getline(Folders, Folder, ':');) {
    // An empty entry, as in "/bin::/usr/bin", means the current folder, as in a shell.
    const std::string Candidate = (Folder.empty() ? "." : Folder) + "/" + AName;
    if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return std::string();
}

TChildResult PromtoolCheck(const std::string& AFile) {
  // The file name travels as $1, so the shell never parses its characters; the second "sh" only
  // fills $0.
  return RunChild({"sh", "-c", "exec promtool check metrics < \"$1\"", "sh", AFile}, {}, 60);
}

double SampleValue(const std::string& AText, const std::string& ASeries) {
  const bool AnyLabels = ASeries.find('{') == std::string::npos;
  std::istringstream Lines(AText);
  for (std::string Line; std::getline(Lines, Line);) {
    // The size test keeps Line[At] below in range. A longer name with the same start gets past
    // here, but fails the test for a space.
    if (Line.size() <= ASeries.size() || Line.compare(0, ASeries.size(), ASeries) != 0) continue;
    std::size_t At = ASeries.size();
    if (AnyLabels && Line[At] == '{') {
      // Past the labels; a quoted value may hold a brace.
      bool Quoted = false;
      // For a{p="x}y"} 5 the brace after x is inside quotes and is passed over; a backslash skips
      // the next character, so \" does not end the value.
      for (++At; At < Line.size() && (Quoted || Line[At] != '}'); ++At) {
        if (Line[At] == '\\')
          ++At;
        else if (Line[At] == '"')
          Quoted = !Quoted;
      }
      ++At;
    }
    // strtod stops after the number, so a timestamp behind it is ignored.
    if (At < Line.size() && Line[At] == ' ') return std::strtod(Line.c_str() + At + 1, nullptr);
  }
  // NAN equals nothing, itself included, so an equality check on a missing sample fails.
  return NAN;
}

TNodeExporter::TNodeExporter(const std::string& ATextfileDir) {
  const std::string Program = FindProgram("prometheus-node-exporter");
  if (Program.empty()) {
    FReason = "prometheus-node-exporter is not installed (Debian package prometheus-node-exporter)";
    return;
  }
  // The port may be taken between the choice and the start: a few tries.
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    FPort = FreeLoopbackPort();
    if (FPort == 0) {
      FReason = "no free loopback port";
      return;
    }
    TChildOptions Options;
    Options.EndsWithTest = true;
    auto Child = std::make_unique<TChild>(
        std::vector<std::string>{Program, "--web.listen-address=127.0.0.1:" + std::to_string(FPort),
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + ATextfileDir},
        Options);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string Body;
    // A child that exits early, for instance because its port was taken, ends the wait at once
    // instead of after 20 seconds.
    while (Child->Running() && std::chrono::steady_clock::now() < Deadline) {
      if (HttpGet(FPort, "/metrics", Body)) {
        FChild = std::move(Child);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Child->Signal(SIGTERM);
    // Body holds the last HttpGet failure. A later attempt that succeeds leaves this text in
    // place, so FReason counts only while FChild is null.
    FReason = "node_exporter did not answer on 127.0.0.1:" + std::to_string(FPort) + " (" + Body + ")\n" +
              Child->Wait(10).Err;
  }
}

TNodeExporter::~TNodeExporter() {
  if (!FChild) return;
  FChild->Signal(SIGTERM);
  FChild->Wait(10);  // kills it when it takes longer
}

bool TNodeExporter::Get(const std::string& APath, std::string& ABody) const {
  return HttpGet(FPort, APath, ABody);
}

bool HttpGet(int APort, const std::string& APath, std::string& ABody) {
  ABody.clear();
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) {
    ABody = "no socket";
    return false;
  }
  // Ten seconds for each blocking call, not for the whole exchange.
  timeval Timeout{10, 0};
  ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
  ::setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof Timeout);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<std::uint16_t>(APort));
  if (::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    ::close(Socket);
    ABody = "connection refused";
    return false;
  }
  const std::string Request =
      "GET " + APath + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(APort) + "\r\n\r\n";
  std::string Answer;
  // MSG_NOSIGNAL turns a closed connection into an error return; SIGPIPE would otherwise end the
  // test process.
  if (::send(Socket, Request.data(), Request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Request.size())) {
    char Buffer[65536];
    // The request is HTTP/1.0 without keep-alive, so the server's close marks the end of the body.
    for (ssize_t N; (N = ::recv(Socket, Buffer, sizeof Buffer, 0)) > 0;)
      Answer.append(Buffer, static_cast<std::size_t>(N));
  }
  ::close(Socket);
  const std::size_t BodyStart = Answer.find("\r\n\r\n");
  if (Answer.compare(0, 9, "HTTP/1.0 ") != 0 && Answer.compare(0, 9, "HTTP/1.1 ") != 0) {
    ABody = "no HTTP answer";
    return false;
  }
  // The check above guarantees nine characters, without which compare at position 9 would throw.
  if (Answer.compare(9, 3, "200") != 0 || BodyStart == std::string::npos) {
    ABody = Answer.substr(0, Answer.find("\r\n"));
    return false;
  }
  ABody = Answer.substr(BodyStart + 4);
  return true;
}
