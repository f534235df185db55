/* A loadable library that lacks every entry point of the engine. */
int kivo_demo_stub_marker(void) {
    return 1;
}
