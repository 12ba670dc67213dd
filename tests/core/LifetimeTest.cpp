// Lifetime and its watches on their own: an object that calls out learns
// whether it was destroyed meanwhile, however deep the calls nest and
// whenever its end begins. Run under heap checking too, where a watch that
// touched the freed object on the way out would show.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "dialog/Lifetime.h"

namespace {

// An object that ends its lifetime first thing in its destructor, as the
// plug-in and the panel do, and may then be called into by what its
// destruction sets off (windows being destroyed send messages).
struct Owner {
    Lifetime lifetime;
    std::function<void(Owner&)> duringDestruction;

    ~Owner() {
        lifetime.End();
        if (duringDestruction) {
            duringDestruction(*this);
        }
    }
};

const char* Name(CallOutcome o) {
    switch (o) {
        case CallOutcome::Same:
            return "Same";
        case CallOutcome::Gone:
            return "Gone";
        case CallOutcome::Reopened:
            return "Reopened";
        case CallOutcome::WindowGone:
            return "WindowGone";
    }
    return "?";
}

// Where the owner is destroyed, relative to an outer call out that makes an
// inner one.
enum class EndAt { Never, InsideInner, InsideOuterAfterInner, InsideOuterBeforeInnerDuringDestruction };

struct NestCase {
    const char* name;
    EndAt endAt;
    CallOutcome outer;
    CallOutcome inner;
};

TEST(Lifetime, NestedCallOutsLearnOfAnEndWheneverItBegins) {
    const NestCase cases[] = {
        {"never ended", EndAt::Never, CallOutcome::Same, CallOutcome::Same},
        {"destroyed inside the inner call", EndAt::InsideInner, CallOutcome::Gone, CallOutcome::Gone},
        {"destroyed in the outer call after the inner returned", EndAt::InsideOuterAfterInner, CallOutcome::Gone,
         CallOutcome::Same},
        // The inner call out is made by what the destruction sets off, after
        // End: its watch is ended from the start.
        {"inner call out made during the destruction", EndAt::InsideOuterBeforeInnerDuringDestruction,
         CallOutcome::Gone, CallOutcome::Gone},
    };
    for (const NestCase& c : cases) {
        SCOPED_TRACE(c.name);
        Owner* owner = new Owner;
        bool ownerFreed = false;
        int innerRuns = 0;
        CallOutcome inner = CallOutcome::WindowGone;  // neither outcome expected
        auto innerCall = [&](Owner& o) {
            inner = o.lifetime.CallOut([&] {
                ++innerRuns;
                if (c.endAt == EndAt::InsideInner) {
                    delete owner;
                    ownerFreed = true;
                }
            });
        };
        const CallOutcome outer = owner->lifetime.CallOut([&] {
            if (c.endAt == EndAt::InsideOuterBeforeInnerDuringDestruction) {
                owner->duringDestruction = innerCall;
                delete owner;
                ownerFreed = true;
                return;
            }
            innerCall(*owner);
            if (c.endAt == EndAt::InsideOuterAfterInner) {
                delete owner;
                ownerFreed = true;
            }
        });
        EXPECT_EQ(innerRuns, 1) << "the call itself always runs";
        EXPECT_STREQ(Name(outer), Name(c.outer));
        EXPECT_STREQ(Name(inner), Name(c.inner));
        if (!ownerFreed) {
            EXPECT_FALSE(owner->lifetime.HasEnded());
            delete owner;
        }
    }
}

// Watches leave in reverse order; the end marks those still there and every
// one made afterwards, and a watch whose object ended leaves without
// touching it.
TEST(Lifetime, EndMarksTheWatchesStillThereAndEveryLaterOne) {
    Lifetime* lifetime = new Lifetime;
    Lifetime::Watch outer(*lifetime);
    {
        Lifetime::Watch left(*lifetime);
        EXPECT_FALSE(left.Ended());
    }
    Lifetime::Watch middle(*lifetime);
    {
        Lifetime::Watch inner(*lifetime);
        lifetime->End();
        EXPECT_TRUE(inner.Ended());
        EXPECT_TRUE(lifetime->HasEnded());
    }
    EXPECT_TRUE(middle.Ended());
    EXPECT_TRUE(outer.Ended());
    {
        Lifetime::Watch late(*lifetime);
        EXPECT_TRUE(late.Ended()) << "a watch made after the end reported the object alive";
    }
    EXPECT_STREQ(Name(lifetime->CallOut([] {})), "Gone");
    // A second End (the Lifetime's own destructor) finds no watch left.
    lifetime->End();
    delete lifetime;
    // `outer` and `middle` leave after their lifetime's memory went.
}

// A new object at the freed one's address does not bring an old watch back.
TEST(Lifetime, AWatchStaysEndedWhenANewObjectTakesTheAddress) {
    alignas(Lifetime) unsigned char storage[sizeof(Lifetime)];
    Lifetime* first = new (storage) Lifetime;
    Lifetime::Watch watch(*first);
    first->~Lifetime();
    Lifetime* second = new (storage) Lifetime;
    EXPECT_TRUE(watch.Ended());
    EXPECT_FALSE(second->HasEnded());
    EXPECT_STREQ(Name(second->CallOut([] {})), "Same");
    second->~Lifetime();
}

}  // namespace
