// A stand-in for a media backend's library, for the player's warm-up. Built
// with MZ_NAMES_A_MISSING_FUNCTION it calls a function that nothing
// defines: a lazy load takes it, a load that binds every symbol does not.

#ifdef MZ_NAMES_A_MISSING_FUNCTION
extern "C" int mz_defined_nowhere(int);
#endif

extern "C" __attribute__((visibility("default"))) int mz_warmup_fixture(int x)
{
#ifdef MZ_NAMES_A_MISSING_FUNCTION
    return mz_defined_nowhere(x);
#else
    return x;
#endif
}
