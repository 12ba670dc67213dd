// Real input for tests: SendInput mouse and keyboard events, as a user
// makes them, so that they pass through the system's input queue, hit
// testing, capture and focus. Coordinates are screen pixels (the virtual
// screen spans both monitors). Each helper dispatches the calling thread's
// messages until the input has been handled before it returns.
#pragma once

#include <windows.h>

#include "hosttools/support/MessagePump.h"  // SettleMessages

// Modifier keys held around a key press.
enum : unsigned {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
};

// Moves the pointer to (x, y) exactly (absolute move on the virtual desk).
void MoveMouseTo(int x, int y);
// Left button down / up at the pointer's position.
void MouseDown();
void MouseUp();
// Moves to (x, y) and clicks the left button once / twice (a double click).
void Click(int x, int y);
void DoubleClick(int x, int y);

// Types `text` with key presses: characters on the keyboard layout as their
// keys (with Shift as needed), others as Unicode input.
void TypeText(const wchar_t* text);
// Presses and releases `vk` with the given modifiers held.
void PressKey(WORD vk, unsigned modifiers = 0);

// Screen point of the centre of `hwnd`'s client area.
POINT ClientCenterOnScreen(HWND hwnd);
// Screen point of (x, y) in `hwnd`'s client area.
POINT ClientToScreenPoint(HWND hwnd, int x, int y);

// Makes `hwnd`'s top-level window the foreground window and gives `hwnd`
// the keyboard focus.
void FocusForInput(HWND hwnd);
