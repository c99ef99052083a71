#include "com/CQuorServerLib.h"

namespace QuorServerCOM {

namespace {

#define QUOR_FACADE_FAIL_None
#define QUOR_FACADE_FAIL_Bool false
#define QUOR_FACADE_FAIL_Long 0
#define QUOR_FACADE_FAIL_UI8 ~std::uint64_t{0}
#define QUOR_FACADE_FAIL_Bstr ""

}  // namespace

CQuorServerLib::CQuorServerLib() = default;

CQuorServerLib::~CQuorServerLib() = default;

#define QUOR_FACADE_METHOD_DEFINE_0(dispid, name, result, rname, ...)                                 \
    QUOR_FACADE_OUT_##result CQuorServerLib::name(                                                   \
        QUOR_PP_MAP(QUOR_FACADE_PARAM_UNREAD, QUOR_PP_COMMA, __VA_ARGS__))                          \
    {                                                                                                \
        return QUOR_FACADE_FAIL_##result;                                                            \
    }
#define QUOR_FACADE_METHOD_DEFINE_1(...)
#define QUOR_FACADE_METHOD_DEFINE(dispid, name, ...) \
    QUOR_PP_CAT(QUOR_FACADE_METHOD_DEFINE_, QUOR_LUMO_IS_OWN(name))(dispid, name, __VA_ARGS__)
QUOR_LUMO_METHODS(QUOR_FACADE_METHOD_DEFINE)

}  // namespace QuorServerCOM
