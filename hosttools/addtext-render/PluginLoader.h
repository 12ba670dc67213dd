// Loading the plug-in beside the program's start. VelAddText.dll brings the
// framework and the window system (user32, gdi32, fonts), whose start-up
// under Wine takes longer than reading a photo; so the program imports
// nothing of them at start (it starts as a plain console program) and loads
// the plug-in on a second thread while the main thread reads the command
// line and the photo. The few entry points the program calls are bound when
// the load is done (PluginLoader.cpp).
#pragma once

#include <string>

#include "imaging/core/Status.h"

// Starts the load; call once, first thing in main.
void StartLoadingPlugin();

// Waits for the load and binds the entry points. A System failure when the
// plug-in or one of its entry points cannot be had; then nothing of it may
// be called.
Status FinishLoadingPlugin();

// Waits for the load to end, without binding anything.
void JoinPluginLoad();

// For --timings: how long the load took on its thread, and how long the
// main thread waited for it.
struct PluginLoadTimes {
    double loadMs = 0;
    double waitedMs = 0;
};
PluginLoadTimes GetPluginLoadTimes();
