#include <gtest/gtest.h>

#include <optional>

#include "deskview/popup_size.hpp"

namespace deskview {
namespace {

TEST(PopupSize, TheSizeAskedForWithinItsOwnerElseFourFifthsOfTheOwner) {
    const struct {
        std::optional<Size> asked;
        std::optional<Size> owner;
        Size expected;
    } cases[] = {
        {Size{600, 400}, Size{1400, 900}, Size{600, 400}},
        {Size{1400, 900}, Size{1400, 900}, Size{1400, 900}},    // as large as its owner still fits
        {Size{1600, 400}, Size{1400, 900}, Size{1120, 720}},    // wider than its owner
        {Size{600, 1000}, Size{1400, 900}, Size{1120, 720}},    // taller than its owner
        {std::nullopt, Size{1400, 900}, Size{1120, 720}},
        {Size{0, 400}, Size{1400, 900}, Size{1120, 720}},       // half a size is none
        {Size{600, 400}, std::nullopt, Size{600, 400}},
        {Size{600, 400}, Size{0, 0}, Size{600, 400}},           // an owner not yet sized
        {std::nullopt, std::nullopt, Size{900, 700}},
    };
    for (const auto& c : cases) {
        const Size got = popup_size(c.asked, c.owner);
        EXPECT_EQ(got, c.expected) << (c.asked ? c.asked->width : 0) << "x" << (c.asked ? c.asked->height : 0)
                                   << " in " << (c.owner ? c.owner->width : 0) << "x"
                                   << (c.owner ? c.owner->height : 0);
    }
}

}  // namespace
}  // namespace deskview
