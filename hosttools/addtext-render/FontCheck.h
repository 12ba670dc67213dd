// Whether the face a user names is installed, as a font picker finds it.
#pragma once

#include <string>

// True when a face on the system has `name` (case ignored) as its GDI
// family name, its typographic family (name ID 16) or its full name (ID 4),
// or as a family or typographic family with a style ("... Bold"). GDI is
// loaded from the system folder when the process has not loaded it.
bool FaceInstalled(const std::wstring& name);
