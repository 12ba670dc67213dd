// The stand-in framework's object model: every FwHandle is a QelObject with a
// reference count. Objects count themselves so that tests can check that the
// plug-in released everything it obtained (QelStandinLiveObjects).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "qel.h"

struct QelObject {
    explicit QelObject(int kind);
    virtual ~QelObject();

    QelObject(const QelObject&) = delete;
    QelObject& operator=(const QelObject&) = delete;

    // Method (iface, method) of the object; unknown pairs answer 0. Must not
    // throw: every implementation catches what it may raise.
    virtual intptr_t Inter(int iface, int method, intptr_t value, void* data);

    void AddRef() { ++m_refs; }
    void Release();

    int Kind() const { return m_kind; }
    long Refs() const { return m_refs; }

private:
    long m_refs = 1;
    int m_kind;
};

// Kinds used inside the stand-in for objects that are not created with
// Qel0CreateObj (surfaces, roots, parts, resources, ...).
enum : int {
    kStandinKindSurface = 0x5355,
    kStandinKindRoot = 0x524F,
    kStandinKindPart = 0x5041,
    kStandinKindResource = 0x5245,
    kStandinKindTextItem = 0x5449,
    kStandinKindOffset = 0x4F46,
    kStandinKindEnvironment = 0x454E,
    kStandinKindApplication = 0x4150,
};

// Factories of the object kinds that Qel0CreateObj makes, each in its own file.
QelObject* NewLoaderObject();  // Loader.cpp
QelObject* NewImageObject();   // Image.cpp

// Live-object accounting (Object.cpp).
long StandinLiveObjects();
