// The reference of the start-up figure: a console program that starts and
// ends, built with the same toolchain and link options as the downloader.
int main() { return 0; }
