// The test programs' shared precompiled header is built with this program,
// which is compiled exactly as they are.
int main()
{
    return 0;
}
