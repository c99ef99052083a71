#pragma once
#include "platform/com/ComBase.h"

// The interface and class of the small module the activation tests load.
inline constexpr quor::com::CLSID CLSID_QuorTestObject{
    0x5E1F0C11, 0x7A3B, 0x4C2D, {0x9E, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
inline constexpr quor::com::IID IID_IQuorTestValue{
    0x5E1F0C12, 0x7A3B, 0x4C2D, {0x9E, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

struct IQuorTestValue : quor::com::IUnknown {
    virtual quor::com::LONG Value() noexcept = 0;

protected:
    ~IQuorTestValue() = default;
};
