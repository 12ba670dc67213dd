#include <gtest/gtest.h>

#include "VelAddText.h"
#include "kytext_standin.h"
#include "standin_api.h"

TEST(PluginApi, InstanceTwiceGivesOneObject) {
    CVelAddText* a = CVelAddText::Instance();
    CVelAddText* b = CVelAddText::Instance();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    CVelAddText::DeInstance();
}
