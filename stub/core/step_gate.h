// The guard of the records whose timer starts their work one unit at a time.
//
// A unit may open a dialog or a message box, whose nested loop goes on dispatching the record's
// ticks; those find the gate shut and do nothing, so no unit starts twice or is skipped. When
// the gate opens again is the record's own rule: the copy dialog opens it as each unit returns,
// the main window only when a step reports that it is done.
#pragma once

struct StepGate {
  explicit StepGate(int open) : ready(open) {}

  // Shuts the gate; true when it was open, that is when the caller may start a unit.
  bool Enter() {
    if (ready == 0) return false;
    ready = 0;
    return true;
  }
  void Open() { ready = 1; }
  bool IsOpen() const { return ready != 0; }

  int ready;  // 1: the next tick may start a unit; 0: one is running, or the sequence has ended
};
