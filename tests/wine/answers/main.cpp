// How well a window answers: once the file START exists, sends it WM_NULL
// every 50 ms with SendMessageTimeout and reports how many probes it did not
// answer within LIMIT_MS and the slowest answer, until the file STOP exists,
// the window is gone or SECONDS pass.
//
//   vantrel_answers.exe CAPTION START STOP LIMIT_MS SECONDS
//
// Prints "probes N unanswered U slowest MS" and exits 0; 1 when the window
// is not found within 10 s, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency)
{
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s CAPTION START STOP LIMIT_MS SECONDS\n", argv[0]);
        return 2;
    }
    const char* caption = argv[1];
    const char* start = argv[2];
    const char* stop = argv[3];
    const UINT limit = static_cast<UINT>(std::atoi(argv[4]));
    const ULONGLONG seconds = static_cast<ULONGLONG>(std::atoi(argv[5]));

    HWND window = nullptr;
    for (int i = 0; i < 200 && !window; ++i) {
        window = ::FindWindowA(nullptr, caption);
        if (!window)
            ::Sleep(50);
    }
    if (!window) {
        std::fprintf(stderr, "no window captioned \"%s\"\n", caption);
        return 1;
    }

    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    const ULONGLONG until = ::GetTickCount64() + seconds * 1000;
    while (::GetTickCount64() < until && ::GetFileAttributesA(start) == INVALID_FILE_ATTRIBUTES)
        ::Sleep(5);
    unsigned probes = 0, unanswered = 0;
    double slowest = 0;
    while (::GetTickCount64() < until && ::IsWindow(window) && ::GetFileAttributesA(stop) == INVALID_FILE_ATTRIBUTES) {
        LARGE_INTEGER before, after;
        DWORD_PTR result = 0;
        ::QueryPerformanceCounter(&before);
        const LRESULT answered = ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, limit, &result);
        ::QueryPerformanceCounter(&after);
        ++probes;
        if (!answered)
            ++unanswered;
        const double took = Milliseconds(before, after, frequency);
        if (took > slowest)
            slowest = took;
        ::Sleep(50);
    }
    std::printf("probes %u unanswered %u slowest %.0f\n", probes, unanswered, slowest);
    return 0;
}
