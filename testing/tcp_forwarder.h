// A TCP forwarder for tests that need a server to go down, come back or drop
// its connections: clients connect to 127.0.0.1:port() and every connection is
// relayed to the target.
//
//   TcpForwarder fwd("127.0.0.1", mysql_port);  // reserved port, not listening
//   fwd.Start();    // clients connect through it
//   fwd.CutAll();   // every relayed connection is closed on both sides
//   fwd.Freeze();   // connections stay open but nothing is relayed (a hung server)
//   fwd.Thaw();     // relaying goes on with what was held back
//   fwd.Stop();     // connections cut, new ones refused
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mallsvc::testenv {

class TcpForwarder {
 public:
  TcpForwarder(std::string target_host, int target_port);
  ~TcpForwarder();
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;

  // The local port clients connect to; fixed for the forwarder's life.
  int port() const { return port_; }
  // Starts accepting (no-op when running).
  void Start();
  // Stops accepting and cuts every relayed connection.
  void Stop();
  // Cuts every relayed connection; keeps accepting.
  void CutAll();
  // Holds back every byte in both directions, on open and new connections,
  // until Thaw; cutting and stopping still work.
  void Freeze() { frozen_->store(true); }
  void Thaw() { frozen_->store(false); }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  // Bytes relayed from clients to the server so far.
  long long BytesFromClients() const { return from_clients_->load(); }
  // True when a client's bytes wait on a relayed connection (while frozen:
  // the client waits for an answer that does not come).
  bool Holding();

 private:
  struct Pair;
  void AcceptLoop(int listen_fd);
  static void Relay(std::shared_ptr<Pair> pair, std::shared_ptr<std::atomic<bool>> frozen,
                    std::shared_ptr<std::atomic<long long>> from_clients);

  std::string target_host_;
  int target_port_;
  int port_ = 0;
  int reserve_fd_ = -1;  // bound, not listening: keeps the port ours while stopped
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Pair>> pairs_;
  std::vector<std::thread> relays_;
  std::atomic<int> accepted_{0};
  std::shared_ptr<std::atomic<bool>> frozen_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<long long>> from_clients_ =
      std::make_shared<std::atomic<long long>>(0);
};

}  // namespace mallsvc::testenv
