/*
 * Switches a connection between its two states, firing events around the subclass's steps, and
 * keeps a list of client datasets that it does not own.
 */
#include "platform/db/connection.h"

#include <algorithm>

#include "platform/db/dataset.h"

namespace vedrix {

void TCustomConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    // Walks a copy, because a dataset that unregisters while it closes erases itself from clients_
    // and would invalidate the iteration.
    for (TDataSet* dataset : std::vector<TDataSet*>(clients_)) {
      if (dataset->Active()) CloseClient(*dataset);
    }
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::RegisterClient(TDataSet* dataset) {
  if (std::find(clients_.begin(), clients_.end(), dataset) == clients_.end()) clients_.push_back(dataset);
}

void TCustomConnection::UnRegisterClient(TDataSet* dataset) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), dataset), clients_.end());
}

void TCustomConnection::CloseClient(TDataSet& dataset) { dataset.Close(); }

}  // namespace vedrix
