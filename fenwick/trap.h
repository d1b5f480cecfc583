// CTrap: the condition list of the NIC condition traps, kept by the collection thread across
// rebuilds. Until the traps are collected it holds nothing.
#pragma once

class CTrap {
 public:
  virtual ~CTrap() = default;
  // Starts a new generation of conditions (before a rebuild).
  void NewGeneration() {}
};
