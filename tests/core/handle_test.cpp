// The owners of C handles: each reference taken is given back exactly once.

#include <gtest/gtest.h>

#include <utility>

#include "core/handle.hpp"

namespace orvex {
namespace {

// A counted C object in the style of GLib's: made with one reference.
struct Counted {
    int refs = 1;
    int frees = 0;
};
Counted* counted_ref(Counted* c) {
    ++c->refs;
    return c;
}
void counted_unref(Counted* c) {
    if (--c->refs == 0) ++c->frees;
}
using CountedRef = ref_ptr<Counted, counted_ref, counted_unref>;

// A C object with a single owner, and a call that hands one out through a parameter.
struct Single {
    int frees = 0;
};
void single_free(Single* s) { ++s->frees; }
using SingleHandle = handle<Single, single_free>;
bool make_single(Single* made, Single** out) {
    *out = made;
    return true;
}

TEST(RefPtrTest, EachOwnerHoldsOneReferenceAndGivesItBackOnce) {
    Counted c;
    {
        CountedRef adopted(&c);  // takes over the reference it was made with
        EXPECT_EQ(c.refs, 1);
        CountedRef copy = adopted;
        EXPECT_EQ(c.refs, 2);
        CountedRef moved = std::move(copy);
        EXPECT_EQ(c.refs, 2);
        EXPECT_FALSE(copy);
        CountedRef shared = CountedRef::share(&c);  // a borrowed pointer gains a reference
        EXPECT_EQ(c.refs, 3);
        shared = adopted;  // assigning the same object keeps the count
        EXPECT_EQ(c.refs, 3);
        shared.reset();
        EXPECT_EQ(c.refs, 2);
        EXPECT_TRUE(shared == nullptr);
    }
    EXPECT_EQ(c.refs, 0);
    EXPECT_EQ(c.frees, 1);
}

TEST(RefPtrTest, AssignmentDropsTheOldObjectAndReleaseHandsTheReferenceOver) {
    Counted a, b;
    CountedRef owner(&a);
    owner = CountedRef(&b);
    EXPECT_EQ(a.frees, 1);
    EXPECT_EQ(b.refs, 1);
    Counted* raw = owner.release();
    EXPECT_EQ(raw, &b);
    EXPECT_FALSE(owner);
    EXPECT_EQ(b.refs, 1);  // the caller holds it now
    counted_unref(raw);
    EXPECT_EQ(b.frees, 1);
    CountedRef none = CountedRef::share(nullptr);
    EXPECT_FALSE(none);
}

TEST(HandleTest, OutParamTakesOverWhatTheCallReturnsAndFreesItOnce) {
    Single first, second;
    {
        SingleHandle owner;
        EXPECT_TRUE(make_single(&first, out_param(owner)));
        EXPECT_EQ(owner.get(), &first);
        // A second call replaces the first handle, which is freed then.
        make_single(&second, out_param(owner));
        EXPECT_EQ(first.frees, 1);
        EXPECT_EQ(second.frees, 0);
        SingleHandle nothing;
        make_single(nullptr, out_param(nothing));
        EXPECT_FALSE(nothing);
    }
    EXPECT_EQ(first.frees, 1);
    EXPECT_EQ(second.frees, 1);
}

}  // namespace
}  // namespace orvex
