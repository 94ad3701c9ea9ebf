#pragma once

#include "store/pair_store.h"

namespace velmo::testing {

// The serial the simulator's register has unless a scenario says otherwise.
inline constexpr const char* kSimSerial = "VLM000000001";

// The pairing a successful /api/pair against the default register leaves.
inline EcrPair simPairing() {
  EcrPair pair;
  pair.SerialNumber = kSimSerial;
  pair.ListenAddr = "127.0.0.1";
  pair.ListenPort = 59000;
  pair.Paired = true;
  pair.ApplicationNo = 1;
  pair.Sections = {{1, 1, "GIDA"}, {20, 2, "GENEL"}, {10, 3, "KITAP"}};
  return pair;
}

}  // namespace velmo::testing
