#pragma once
// Starts tests/https/server.py on a free loopback port for one test and stops it by its pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace qxtest {

class HttpsServer {
 public:
  // cert and key are file names under tests/fixtures/tls/; plain: http without TLS.
  explicit HttpsServer(const std::string& cert = "srv.pem", const std::string& key = "srv.key", bool plain = false)
      : plain_(plain) {
    const std::filesystem::path tls = std::filesystem::path(QX_SOURCE_DIR) / "tests/fixtures/tls";
    dir_ = std::filesystem::temp_directory_path() /
           ("qx-https-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const std::string port_file = (dir_ / "port").string();
    const std::string script = std::string(QX_SOURCE_DIR) + "/tests/https/server.py";
    const std::string cert_path = (tls / cert).string(), key_path = (tls / key).string();
    const char* argv[] = {QX_PYTHON,        script.c_str(), "--cert", cert_path.c_str(),      "--key",
                          key_path.c_str(), "--port-file",  port_file.c_str(), plain ? "--plain" : nullptr,
                          nullptr};
    if (::posix_spawn(&pid_, QX_PYTHON, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Bounded wait for the port file; the server writes it once it listens.
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      std::ifstream in(port_file);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] bool ok() const { return pid_ > 0 && port_ > 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const {
    return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  bool plain_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path dir_;
};

// Fixture base: the tests of one suite share one server, since starting the interpreter
// costs more than the requests.
class HttpsSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new HttpsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << "test server did not start"; }
  static inline HttpsServer* server_ = nullptr;
};

}  // namespace qxtest
