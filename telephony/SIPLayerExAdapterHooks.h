#pragma once
// The adapters' overrides of the SIP-layer events they pass up, declared
// from the event table: a row whose Up column is (Up, cls, hook) or
// (As, cls, hook, (params)) declares `void hook(params) override;` in the
// adapter cls, with the row's parameters or its own. Inside the class:
//
//     #define QUOR_TELE_ADAPTER CQuorCallSIP
//     QUOR_SIP_LAYER_EVENTS(QUOR_TELE_DECLARE_HOOK)
//     #undef QUOR_TELE_ADAPTER
//
// The rows written by hand (Hand) keep their declarations in the class.
#include "telephony/SIPLayerExEventTable.h"

// QUOR_TELE_SAME(a, b) is 1 when a and b are the same adapter, else 0.
#define QUOR_TELE_SAME_CQuorCallSIP_CQuorCallSIP ~, 1
#define QUOR_TELE_SAME_CQuorCallMain_CQuorCallMain ~, 1
#define QUOR_TELE_SAME_CQuorChatSIP_CQuorChatSIP ~, 1
#define QUOR_TELE_SAME_CQuorDiagnosticLog_CQuorDiagnosticLog ~, 1
#define QUOR_TELE_SAME_CQuorDialTone_CQuorDialTone ~, 1
#define QUOR_TELE_SAME_CQuorDigitDTMF_CQuorDigitDTMF ~, 1
#define QUOR_TELE_SAME_CQuorHoldCall_CQuorHoldCall ~, 1
#define QUOR_TELE_SAME_CQuorLineSIP_CQuorLineSIP ~, 1
#define QUOR_TELE_SAME_CQuorMainSIP_CQuorMainSIP ~, 1
#define QUOR_TELE_SAME_CQuorNotifySIP_CQuorNotifySIP ~, 1
#define QUOR_TELE_SAME_CQuorPlayCall_CQuorPlayCall ~, 1
#define QUOR_TELE_SAME_CQuorRegisterSIP_CQuorRegisterSIP ~, 1
#define QUOR_TELE_SAME_CQuorRecordCall_CQuorRecordCall ~, 1
#define QUOR_TELE_SAME_CQuorServerREC_CQuorServerREC ~, 1
#define QUOR_TELE_SAME_CQuorTick_CQuorTick ~, 1
#define QUOR_TELE_SAME_CQuorTransferCall_CQuorTransferCall ~, 1
#define QUOR_TELE_SECOND(a, b, ...) b
#define QUOR_TELE_PROBE(...) QUOR_TELE_SECOND(__VA_ARGS__, 0, )
#define QUOR_TELE_SAME_I(a, b) QUOR_TELE_PROBE(QUOR_TELE_SAME_##a##_##b)
#define QUOR_TELE_SAME(a, b) QUOR_TELE_SAME_I(a, b)
#define QUOR_TELE_WHEN_1(...) __VA_ARGS__
#define QUOR_TELE_WHEN_0(...)
#define QUOR_TELE_WHEN_I(c) QUOR_TELE_WHEN_##c
#define QUOR_TELE_WHEN(c) QUOR_TELE_WHEN_I(c)

#define QUOR_TELE_HOOK_UNPAREN(...) __VA_ARGS__
#define QUOR_TELE_HOOK_Up(params, cls, hook)                                                                           \
    QUOR_TELE_WHEN(QUOR_TELE_SAME(QUOR_TELE_ADAPTER, cls))(void hook params override;)
#define QUOR_TELE_HOOK_As(params, cls, hook, own)                                                                      \
    QUOR_TELE_WHEN(QUOR_TELE_SAME(QUOR_TELE_ADAPTER, cls))(void hook own override;)
#define QUOR_TELE_HOOK_Hand(params, ...)
#define QUOR_TELE_HOOK_None(params, ...)
#define QUOR_TELE_HOOK_PICK(params, kind, ...) QUOR_TELE_HOOK_##kind(params, __VA_ARGS__)
#define QUOR_TELE_HOOK(...) QUOR_TELE_HOOK_PICK(__VA_ARGS__)
#define QUOR_TELE_DECLARE_HOOK(name, code, queue, form, params, args, fields, up, pbx)                                 \
    QUOR_TELE_HOOK(params, QUOR_TELE_HOOK_UNPAREN up)
