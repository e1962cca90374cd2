// Draws the program's icon and writes it as a Windows .ico file with one
// 32-bit image per size: a dark blue rounded square holding a white ring,
// open to the right, around a red recording dot. The shapes are sampled 8x8
// times per pixel for smooth edges, with integer colour sums, so the output
// is the same bytes on every machine.
//
//   make_icon OUT.ico        writes the icon
//   make_icon --check FILE   exit status 0 when FILE holds exactly that icon
//
// src/app/windows/corvane-recorder.ico is its output; a test checks that the
// two agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Small enough to stay sharp in the console's title bar and the taskbar,
// large enough for Explorer's tiles; Windows scales the nearest for others.
constexpr int kSizes[] = {16, 24, 32, 48, 64};
constexpr int kSub = 8;  // samples per pixel along each axis

struct Rgba {
  int r, g, b, a;  // 0 to 255
};

constexpr Rgba kTop{0x2f, 0x4a, 0x8a, 255};     // the square's colour at the top
constexpr Rgba kBottom{0x17, 0x22, 0x48, 255};  // and at the bottom
constexpr Rgba kRing{0xff, 0xff, 0xff, 255};
constexpr Rgba kDot{0xe5, 0x3e, 0x3e, 255};
constexpr Rgba kClear{0, 0, 0, 0};

bool InRoundedSquare(double x, double y) {
  constexpr double kEdge = 0.03, kRadius = 0.2;
  if (x < kEdge || x > 1 - kEdge || y < kEdge || y > 1 - kEdge) return false;
  // The nearest point of the inner rectangle; within the radius of it.
  double cx =
      x < kEdge + kRadius ? kEdge + kRadius : (x > 1 - kEdge - kRadius ? 1 - kEdge - kRadius : x);
  double cy =
      y < kEdge + kRadius ? kEdge + kRadius : (y > 1 - kEdge - kRadius ? 1 - kEdge - kRadius : y);
  double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= kRadius * kRadius;
}

// The colour at (x, y), both 0 to 1 with y downwards; `shade` 0 to `range`
// places the gradient.
Rgba Sample(double x, double y, int shade, int range) {
  double dx = x - 0.5, dy = y - 0.5;
  double d2 = dx * dx + dy * dy;
  if (d2 <= 0.115 * 0.115) return kDot;
  // The ring, open to the right over about 80 degrees (|dy| < 0.84 dx).
  bool in_gap = dx > 0 && (dy < 0 ? -dy : dy) < 0.84 * dx;
  if (d2 >= 0.225 * 0.225 && d2 <= 0.365 * 0.365 && !in_gap) return kRing;
  if (!InRoundedSquare(x, y)) return kClear;
  auto mix = [&](int top, int bottom) { return top + (bottom - top) * shade / range; };
  return {mix(kTop.r, kBottom.r), mix(kTop.g, kBottom.g), mix(kTop.b, kBottom.b), 255};
}

void Put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// One image as an .ico holds it: a BITMAPINFOHEADER of twice the height, the
// BGRA rows bottom-up, then the 1-bit mask (1: transparent), rows padded to
// 32 bits.
std::string Image(int size) {
  std::vector<Rgba> px(static_cast<std::size_t>(size) * size);
  const int range = size * kSub - 1;
  for (int py = 0; py < size; ++py) {
    for (int pxl = 0; pxl < size; ++pxl) {
      int sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          double x = (pxl * kSub + sx + 0.5) / (size * kSub);
          double y = (py * kSub + sy + 0.5) / (size * kSub);
          Rgba c = Sample(x, y, py * kSub + sy, range);
          sum_a += c.a;
          sum_r += c.r * c.a;
          sum_g += c.g * c.a;
          sum_b += c.b * c.a;
        }
      }
      constexpr int n = kSub * kSub;
      Rgba& p = px[static_cast<std::size_t>(py) * size + pxl];
      p.a = (sum_a + n / 2) / n;
      if (sum_a == 0 || p.a == 0) {
        p = kClear;
      } else {
        // Straight (not premultiplied) colour, as .ico images take it.
        p.r = (sum_r + sum_a / 2) / sum_a;
        p.g = (sum_g + sum_a / 2) / sum_a;
        p.b = (sum_b + sum_a / 2) / sum_a;
      }
    }
  }
  const std::uint32_t mask_row = static_cast<std::uint32_t>((size + 31) / 32 * 4);
  const std::uint32_t pixels = static_cast<std::uint32_t>(size) * size * 4;
  std::string out;
  Put32(out, 40);                                                    // biSize
  Put32(out, static_cast<std::uint32_t>(size));                      // biWidth
  Put32(out, static_cast<std::uint32_t>(size) * 2);                  // biHeight: image and mask
  Put16(out, 1);                                                     // biPlanes
  Put16(out, 32);                                                    // biBitCount
  Put32(out, 0);                                                     // biCompression: BI_RGB
  Put32(out, pixels + mask_row * static_cast<std::uint32_t>(size));  // biSizeImage
  for (int i = 0; i < 4; ++i) Put32(out, 0);                         // resolution and palette
  for (int row = size - 1; row >= 0; --row) {
    for (int col = 0; col < size; ++col) {
      const Rgba& p = px[static_cast<std::size_t>(row) * size + col];
      out.push_back(static_cast<char>(p.b));
      out.push_back(static_cast<char>(p.g));
      out.push_back(static_cast<char>(p.r));
      out.push_back(static_cast<char>(p.a));
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::string bits(mask_row, '\0');
    for (int col = 0; col < size; ++col) {
      if (px[static_cast<std::size_t>(row) * size + col].a == 0) {
        bits[static_cast<std::size_t>(col / 8)] |= static_cast<char>(0x80 >> (col % 8));
      }
    }
    out += bits;
  }
  return out;
}

// ICONDIR, one ICONDIRENTRY per image, then the images.
std::string Icon() {
  constexpr std::size_t kCount = std::size(kSizes);
  std::vector<std::string> images;
  for (int size : kSizes) images.push_back(Image(size));
  std::string out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // type: icon
  Put16(out, kCount);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    out.push_back(static_cast<char>(kSizes[i]));  // width (0 would be 256)
    out.push_back(static_cast<char>(kSizes[i]));  // height
    out.push_back(0);                             // no palette
    out.push_back(0);                             // reserved
    Put16(out, 1);                                // planes
    Put16(out, 32);                               // bits per pixel
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string icon = Icon();
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    if (have != icon) {
      std::fprintf(stderr, "%s is not the icon this program draws; rewrite it with: make_icon %s\n",
                   argv[2], argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico | make_icon --check FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
