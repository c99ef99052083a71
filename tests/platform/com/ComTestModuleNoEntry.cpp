// A loadable module that is not an object module: no class-object entry point.
extern "C" __attribute__((visibility("default"))) int QuorTestNothing()
{
    return 0;
}
