// TCustomConnection: the base of database connections. It keeps the
// datasets that work through it (its clients), opens and closes the
// connection with the events BeforeConnect, AfterConnect, BeforeDisconnect
// and AfterDisconnect around the subclass's DoConnect / DoDisconnect, and
// closes its open client datasets before it disconnects.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <functional>
#include <vector>

namespace vedrix {

class TDataSet;

class TCustomConnection {
 public:
  using TNotifyEvent = std::function<void(TCustomConnection& connection)>;

  TCustomConnection() = default;
  TCustomConnection(const TCustomConnection&) = delete;
  TCustomConnection& operator=(const TCustomConnection&) = delete;
  // Subclasses disconnect in their own destructor (DoDisconnect is theirs).
  virtual ~TCustomConnection() = default;

  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() const { return GetConnected(); }
  // Connecting: BeforeConnect, DoConnect, AfterConnect. Disconnecting:
  // BeforeDisconnect, every open client dataset closed (CloseClient),
  // DoDisconnect, AfterDisconnect. Nothing happens when the connection is
  // already in the asked state. A failing DoConnect leaves it disconnected
  // and skips AfterConnect.
  void SetConnected(bool value);

  // Datasets register while they use the connection.
  void RegisterClient(TDataSet* dataset);
  void UnRegisterClient(TDataSet* dataset);
  int DataSetCount() const { return static_cast<int>(clients_.size()); }
  TDataSet* DataSets(int index) const { return clients_.at(static_cast<std::size_t>(index)); }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  virtual bool GetConnected() const = 0;
  // Closes one client before the connection goes; the base calls Close().
  virtual void CloseClient(TDataSet& dataset);

 private:
  std::vector<TDataSet*> clients_;
};

}  // namespace vedrix
