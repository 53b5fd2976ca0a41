// Builds the test programs' shared precompiled header; the program itself does nothing.

int main() {
    return 0;
}
