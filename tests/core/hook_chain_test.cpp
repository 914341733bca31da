// Chained hook members: every unit's case answers whatever the order of installing, an installer
// run again adds nothing (and makes no loop), and a table put back by a test can be filled anew.
#include "core/hook_chain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct THooks {
    std::string (*Unit)(int target) = nullptr;
};
THooks Hooks;

std::string Radar(std::string (*next)(int), int target) {
    return target == 3 ? "dBZ" : core::CallNext(next, std::string(), target);
}
std::string Model(std::string (*next)(int), int target) {
    return target == 4 ? "F" : core::CallNext(next, std::string(), target);
}
std::string Forecast(std::string (*next)(int), int target) {
    return target == 6 ? "kt" : core::CallNext(next, std::string(), target);
}

std::string Units() {
    return Hooks.Unit(3) + "," + Hooks.Unit(4) + "," + Hooks.Unit(6) + "," + Hooks.Unit(9);
}

TEST(HookChain, EveryUnitsCaseAnswersInAnyOrderOfInstalling) {
    for (int order = 0; order < 2; ++order) {
        Hooks = THooks{};
        if (order == 0) {
            core::ChainHook<Model>(Hooks.Unit);
            core::ChainHook<Radar>(Hooks.Unit);
        } else {
            core::ChainHook<Radar>(Hooks.Unit);
            core::ChainHook<Model>(Hooks.Unit);
        }
        core::ChainHook<Forecast>(Hooks.Unit);
        EXPECT_EQ(Units(), "dBZ,F,kt,") << order;
    }
}

TEST(HookChain, InstallingAgainAddsNothing) {
    Hooks = THooks{};
    core::ChainHook<Model>(Hooks.Unit);
    core::ChainHook<Radar>(Hooks.Unit);
    const auto installed = Hooks.Unit;
    // Again, in another order: a case already in the chain stays where it is.
    core::ChainHook<Model>(Hooks.Unit);
    core::ChainHook<Radar>(Hooks.Unit);
    EXPECT_EQ(Hooks.Unit, installed);
    EXPECT_EQ(Units(), "dBZ,F,,");

    // A table put back to what it held before (as a test's scope does) is filled anew.
    Hooks = THooks{};
    EXPECT_EQ(Hooks.Unit, nullptr);
    core::ChainHook<Forecast>(Hooks.Unit);
    core::ChainHook<Model>(Hooks.Unit);
    EXPECT_EQ(Units(), ",F,kt,");
}

} // namespace
