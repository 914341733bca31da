// A hook member that more than one unit fills is chained, never overwritten: each unit puts its own
// case in front of the routine it finds there and hands every other call on to it, so that the order
// in which the units install does not matter.
//
//   std::string ModelUnit(std::string (*next)(int32_t), int32_t target) {
//       return target == 4 ? GetModelFillUnit() : core::CallNext(next, std::string(), target);
//   }
//   core::ChainHook<ModelUnit>(render::ProbeHooks.ProductUnit);
//
// A case already in the member's chain is not added again (an installer run twice would otherwise
// make the chain call itself for ever).
#pragma once

#include <map>
#include <mutex>
#include <utility>

namespace core {

namespace hookchain {
// Every installed link's routine and the question for the routine after it.
using TNextOf = const void *(*)();
inline std::map<const void *, TNextOf> &Links() {
    static std::map<const void *, TNextOf> links;
    return links;
}
inline std::mutex &LinksLock() {
    static std::mutex lock;
    return lock;
}
template <class F> const void *Address(F f) {
    return reinterpret_cast<const void *>(f);
}
} // namespace hookchain

template <auto Case, class R, class... A> struct THookLink {
    static inline R (*Next)(A...) = nullptr;
    static R Call(A... args) { return Case(Next, std::forward<A>(args)...); }
    static const void *NextOf() { return hookchain::Address(Next); }
};

template <auto Case, class R, class... A> void ChainHook(R (*&member)(A...)) {
    using Link = THookLink<Case, R, A...>;
    std::lock_guard guard(hookchain::LinksLock());
    const auto &links = hookchain::Links();
    for (const void *at = hookchain::Address(member); at;) {
        if (at == hookchain::Address(&Link::Call))
            return;
        const auto it = links.find(at);
        if (it == links.end())
            break;
        at = it->second();
    }
    Link::Next = member;
    member = &Link::Call;
    hookchain::Links()[hookchain::Address(&Link::Call)] = &Link::NextOf;
}

// The routine a case hands on to, or `otherwise` at the end of the chain.
template <class R, class... A, class... B> R CallNext(R (*next)(A...), R otherwise, B &&...args) {
    return next ? next(std::forward<B>(args)...) : otherwise;
}

} // namespace core
