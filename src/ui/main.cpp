#include <cstdio>

int main()
{
    std::puts("Vellomar Slicer");
    return 0;
}
