// The test-control API of hostwin: set up a simulated machine, script the user, inject faults,
// run a program's WinMain and inspect what it did.
#pragma once
#include <windows.h>
#include <hostwin/control_machine.h>
#include <hostwin/control_ui.h>
