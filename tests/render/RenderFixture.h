// The fixture of the render tests: each case starts from the framework's
// live objects and heap blocks as they are and must leave them so.
#pragma once

#include <gtest/gtest.h>

#include "settings/TextSettingsOps.h"
#include "standins/qel/standin_api.h"
#include "tests/support/StandinChecks.h"

// Objects and heap blocks alive before a case must be all that is alive
// after it.
class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_liveObjects = QelStandinLiveObjects();
        QelStandinGetHeapStats(&m_heap);
        SettingsSetDefaults(&m_settings, L"pattern");
    }
    void TearDown() override {
        SettingsFreeText(&m_settings);
        QelStandinHeapStats heap;
        QelStandinGetHeapStats(&heap);
        EXPECT_EQ(QelStandinLiveObjects(), m_liveObjects) << "framework objects left behind";
        EXPECT_EQ(heap.liveBlocks, m_heap.liveBlocks) << "framework heap blocks left behind";
        EXPECT_EQ(heap.liveBytes, m_heap.liveBytes);
        ExpectNoStandinViolations();
    }

    long m_liveObjects = 0;
    QelStandinHeapStats m_heap = {};
    TextSettings m_settings = {};
};
