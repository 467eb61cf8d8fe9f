// Making one 96 x 96 thumbnail, as the file-serving plug-in does for a friend, from a 1600 x 1200
// (1.9 MP) JPEG: through the thumbnail maker (libjpeg scales while decoding), against the reference
// of decoding the picture whole and filtering it down.
#include "sharing/props/jpegcodec.h"
#include "sharing/props/picturefile.h"
#include "sharing/props/thumbs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& PicturePath() {
    static const std::string path = [] {
        TBitmap picture(1600, 1200);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                picture.SetPixel(x, y,
                                 static_cast<std::uint32_t>((x * 255 / 1600) | ((y * 255 / 1200) << 8) |
                                                            (((x ^ y) & 0xFF) << 16)));
        std::string p = (std::filesystem::temp_directory_path() / "qv_bench_thumbs.jpg").string();
        std::ofstream(p, std::ios::binary) << EncodeJpeg(picture, 90);
        return p;
    }();
    return path;
}

void BM_LoadThumbnail(benchmark::State& state) {
    const std::string& path = PicturePath();
    TThumbs thumbs;
    thumbs.Width = thumbs.Height = 96;
    thumbs.Resample = state.range(0) != 0;
    for (auto _ : state) {
        TBitmap thumb;
        thumbs.LoadThumbnail(path, thumb);
        benchmark::DoNotOptimize(thumb);
    }
}
BENCHMARK(BM_LoadThumbnail)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DecodeWholeThenShrink(benchmark::State& state) {
    const std::string bytes = ReadPictureFile(PicturePath());
    TThumbs thumbs;
    thumbs.Width = thumbs.Height = 96;
    for (auto _ : state) {
        TBitmap thumb;
        thumbs.MakeThumb(DecodeJpeg(bytes), thumb);
        benchmark::DoNotOptimize(thumb);
    }
}
BENCHMARK(BM_DecodeWholeThenShrink)->Unit(benchmark::kMillisecond);

} // namespace
