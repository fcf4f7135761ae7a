#!/usr/bin/env python3
"""Writes a speech model in the ggml whisper file format with random weights.

It has the real structure (header, mel filters, vocabulary, every tensor the loader expects,
in its shape and type), so the real library loads it and runs recognition on it; what it
recognises is noise. Tests use the tiny shape (a few MB); the transcription benchmark uses the
shape of the English base model, so its timing matches real work.

    make_speech_model.py OUT [--shape tiny|base] [--multilingual] [--seed N]
"""
import argparse
import math
import random
import struct
import sys

MAGIC = 0x67676D6C  # "ggml"
F32, F16 = 0, 1

SHAPES = {
    #        state heads layers
    "tiny": (64, 2, 1),
    "base": (512, 8, 6),
}

N_MELS = 80
N_FFT_BINS = 201  # 1 + 400 / 2
SAMPLE_RATE = 16000
AUDIO_CTX = 1500  # 30 s of 10 ms mel frames, halved by the second convolution
TEXT_CTX = 448


def mel_filters():
    """Triangular filters on the mel scale over the 201 FFT bins, as the model files carry."""

    def hz_to_mel(hz):
        return 2595.0 * math.log10(1.0 + hz / 700.0)

    def mel_to_hz(mel):
        return 700.0 * (10 ** (mel / 2595.0) - 1.0)

    top = hz_to_mel(SAMPLE_RATE / 2)
    edges = [mel_to_hz(top * i / (N_MELS + 1)) for i in range(N_MELS + 2)]
    bins = [SAMPLE_RATE / 2 * j / (N_FFT_BINS - 1) for j in range(N_FFT_BINS)]
    out = []
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        norm = 2.0 / (hi - lo)
        for f in bins:
            w = max(0.0, min((f - lo) / (mid - lo), (hi - f) / (hi - mid)))
            out.append(w * norm)
    return out


class Writer:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng
        # Weights repeat one random block: drawing every value would make the base shape slow
        # to write, and the values only need to be small and varied.
        self.f32_block = struct.pack("<4096f", *(rng.gauss(0.0, 0.02) for _ in range(4096)))
        self.f16_block = struct.pack("<4096e", *(rng.gauss(0.0, 0.02) for _ in range(4096)))

    def i32(self, *values):
        self.out.write(struct.pack(f"<{len(values)}i", *values))

    def tensor(self, name, ttype, shape, fill=None):
        """shape in ggml order (the fastest-varying dimension first)."""
        encoded = name.encode()
        self.i32(len(shape), len(encoded), ttype)
        self.i32(*shape)
        self.out.write(encoded)
        count = math.prod(shape)
        if fill is not None:
            self.out.write(struct.pack(f"<{count}f", *([fill] * count)))
            return
        size = 4 if ttype == F32 else 2
        block = self.f32_block if ttype == F32 else self.f16_block
        remaining = count * size
        offset = self.rng.randrange(len(block) // size) * size
        while remaining:
            piece = block[offset : offset + remaining]
            self.out.write(piece)
            remaining -= len(piece)
            offset = 0


def write_model(path, shape, multilingual, seed):
    state, heads, layers = SHAPES[shape]
    n_vocab = 51865 if multilingual else 51864
    rng = random.Random(seed)
    with open(path, "wb") as out:
        w = Writer(out, rng)
        out.write(struct.pack("<I", MAGIC))
        # n_vocab, audio ctx/state/head/layer, text ctx/state/head/layer, n_mels, ftype (f16)
        w.i32(n_vocab, AUDIO_CTX, state, heads, layers, TEXT_CTX, state, heads, layers, N_MELS, 1)

        w.i32(N_MELS, N_FFT_BINS)
        filters = mel_filters()
        out.write(struct.pack(f"<{len(filters)}f", *filters))

        # The ordinary tokens; the loader names the special and timestamp tokens itself.
        words = [bytes([b]) if 32 <= b < 127 else b"" for b in range(256)]
        while len(words) < 50257:
            n = len(words)
            words.append(b" " + bytes(97 + (n // 26**k) % 26 for k in range(3)))
        w.i32(len(words))
        for word in words:
            out.write(struct.pack("<I", len(word)) + word)

        def block(prefix, cross):
            w.tensor(f"{prefix}.mlp_ln.weight", F32, [state], 1.0)
            w.tensor(f"{prefix}.mlp_ln.bias", F32, [state], 0.0)
            w.tensor(f"{prefix}.mlp.0.weight", F16, [state, 4 * state])
            w.tensor(f"{prefix}.mlp.0.bias", F32, [4 * state])
            w.tensor(f"{prefix}.mlp.2.weight", F16, [4 * state, state])
            w.tensor(f"{prefix}.mlp.2.bias", F32, [state])
            for attn in ["attn"] + (["cross_attn"] if cross else []):
                w.tensor(f"{prefix}.{attn}_ln.weight", F32, [state], 1.0)
                w.tensor(f"{prefix}.{attn}_ln.bias", F32, [state], 0.0)
                w.tensor(f"{prefix}.{attn}.query.weight", F16, [state, state])
                w.tensor(f"{prefix}.{attn}.query.bias", F32, [state])
                w.tensor(f"{prefix}.{attn}.key.weight", F16, [state, state])
                w.tensor(f"{prefix}.{attn}.value.weight", F16, [state, state])
                w.tensor(f"{prefix}.{attn}.value.bias", F32, [state])
                w.tensor(f"{prefix}.{attn}.out.weight", F16, [state, state])
                w.tensor(f"{prefix}.{attn}.out.bias", F32, [state])

        w.tensor("encoder.positional_embedding", F32, [state, AUDIO_CTX])
        w.tensor("encoder.conv1.weight", F16, [3, N_MELS, state])
        w.tensor("encoder.conv1.bias", F32, [1, state])
        w.tensor("encoder.conv2.weight", F16, [3, state, state])
        w.tensor("encoder.conv2.bias", F32, [1, state])
        w.tensor("encoder.ln_post.weight", F32, [state], 1.0)
        w.tensor("encoder.ln_post.bias", F32, [state], 0.0)
        for i in range(layers):
            block(f"encoder.blocks.{i}", cross=False)

        w.tensor("decoder.positional_embedding", F32, [state, TEXT_CTX])
        w.tensor("decoder.token_embedding.weight", F16, [state, n_vocab])
        w.tensor("decoder.ln.weight", F32, [state], 1.0)
        w.tensor("decoder.ln.bias", F32, [state], 0.0)
        for i in range(layers):
            block(f"decoder.blocks.{i}", cross=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--shape", choices=sorted(SHAPES), default="tiny")
    parser.add_argument("--multilingual", action="store_true")
    parser.add_argument("--seed", type=int, default=11)
    args = parser.parse_args()
    write_model(args.out, args.shape, args.multilingual, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
