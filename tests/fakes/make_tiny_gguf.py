#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF v3 model with random weights, for
starting a real llama.cpp server in tests. Standard library only.

    make_tiny_gguf.py OUTPUT [--seed N] [--context N]
        [--embedding N --layers N --feed-forward N]

Shape: 2 layers, embedding 64, 4 heads, feed-forward 128, context 512, F32;
the benchmarks ask for a larger one, whose speed depends on the matrix code.
Vocabulary: byte-level BPE ("gpt2") of the 256 byte tokens, a few merges and
the special tokens <|endoftext|>, <|im_start|>, <|im_end|>. The output layer
is biased towards printable ASCII, so every answer is valid UTF-8 and no
special token (end of text included) is ever produced: a completion always
runs its full n_predict tokens."""
import argparse
import random
import struct

N_EMBD, N_LAYER, N_HEAD, N_FF, N_CTX = 64, 2, 4, 128, 512
ALIGNMENT = 32

T_UINT32, T_INT32, T_FLOAT32, T_BOOL, T_STRING, T_ARRAY = 4, 5, 6, 7, 8, 9
GGML_F32 = 0


def bytes_to_unicode():
    # The byte-level alphabet of GPT-2 style tokenizers.
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    codes = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            codes.append(256 + extra)
            extra += 1
    return {b: chr(c) for b, c in zip(printable, codes)}


def gguf_string(text):
    data = text.encode("utf-8")
    return struct.pack("<Q", len(data)) + data


def kv(key, value_type, value):
    out = gguf_string(key) + struct.pack("<I", value_type)
    if value_type == T_UINT32:
        out += struct.pack("<I", value)
    elif value_type == T_FLOAT32:
        out += struct.pack("<f", value)
    elif value_type == T_BOOL:
        out += struct.pack("<?", value)
    elif value_type == T_STRING:
        out += gguf_string(value)
    elif value_type == T_ARRAY:
        element_type, items = value
        out += struct.pack("<IQ", element_type, len(items))
        for item in items:
            if element_type == T_STRING:
                out += gguf_string(item)
            elif element_type == T_INT32:
                out += struct.pack("<i", item)
            else:
                raise ValueError(element_type)
    else:
        raise ValueError(value_type)
    return out


def build_vocab():
    alphabet = bytes_to_unicode()
    tokens = [alphabet[b] for b in range(256)]
    printable = [0x20 <= b <= 0x7E for b in range(256)]
    types = [1] * 256
    merges = ["h e", "l l", "o r"]
    for merge in merges:
        tokens.append(merge.replace(" ", ""))
        types.append(1)
        printable.append(True)
    for special in ("<|endoftext|>", "<|im_start|>", "<|im_end|>"):
        tokens.append(special)
        types.append(3)
        printable.append(False)
    return tokens, types, merges, printable


def main():
    global N_EMBD, N_LAYER, N_FF
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--context", type=int, default=N_CTX)
    parser.add_argument("--embedding", type=int, default=N_EMBD)
    parser.add_argument("--layers", type=int, default=N_LAYER)
    parser.add_argument("--feed-forward", type=int, default=N_FF)
    args = parser.parse_args()
    if args.embedding % N_HEAD:
        parser.error("--embedding must be a multiple of %d" % N_HEAD)
    N_EMBD, N_LAYER, N_FF = args.embedding, args.layers, args.feed_forward
    rng = random.Random(args.seed)

    tokens, types, merges, printable = build_vocab()
    n_vocab = len(tokens)
    eos = tokens.index("<|im_end|>")
    bos = tokens.index("<|endoftext|>")

    metadata = [
        kv("general.architecture", T_STRING, "llama"),
        kv("general.name", T_STRING, "tiny-test-model"),
        kv("general.alignment", T_UINT32, ALIGNMENT),
        kv("llama.context_length", T_UINT32, args.context),
        kv("llama.embedding_length", T_UINT32, N_EMBD),
        kv("llama.block_count", T_UINT32, N_LAYER),
        kv("llama.feed_forward_length", T_UINT32, N_FF),
        kv("llama.attention.head_count", T_UINT32, N_HEAD),
        kv("llama.attention.head_count_kv", T_UINT32, N_HEAD),
        kv("llama.rope.dimension_count", T_UINT32, N_EMBD // N_HEAD),
        kv("llama.attention.layer_norm_rms_epsilon", T_FLOAT32, 1e-5),
        kv("llama.vocab_size", T_UINT32, n_vocab),
        kv("tokenizer.ggml.model", T_STRING, "gpt2"),
        kv("tokenizer.ggml.pre", T_STRING, "gpt-2"),
        kv("tokenizer.ggml.tokens", T_ARRAY, (T_STRING, tokens)),
        kv("tokenizer.ggml.token_type", T_ARRAY, (T_INT32, types)),
        kv("tokenizer.ggml.merges", T_ARRAY, (T_STRING, merges)),
        kv("tokenizer.ggml.bos_token_id", T_UINT32, bos),
        kv("tokenizer.ggml.eos_token_id", T_UINT32, eos),
        kv("tokenizer.ggml.add_bos_token", T_BOOL, False),
    ]

    def noise(count, scale=0.02):
        return [rng.gauss(0.0, scale) for _ in range(count)]

    tensors = []  # (name, dims in ggml order, values)
    embedding = []
    for _ in range(n_vocab):
        row = noise(N_EMBD)
        row[0] = 1.0  # a constant direction that survives the norms
        embedding += row
    tensors.append(("token_embd.weight", [N_EMBD, n_vocab], embedding))
    for layer in range(N_LAYER):
        prefix = "blk.%d." % layer
        tensors += [
            (prefix + "attn_norm.weight", [N_EMBD], [1.0] * N_EMBD),
            (prefix + "attn_q.weight", [N_EMBD, N_EMBD], noise(N_EMBD * N_EMBD)),
            (prefix + "attn_k.weight", [N_EMBD, N_EMBD], noise(N_EMBD * N_EMBD)),
            (prefix + "attn_v.weight", [N_EMBD, N_EMBD], noise(N_EMBD * N_EMBD)),
            (prefix + "attn_output.weight", [N_EMBD, N_EMBD], noise(N_EMBD * N_EMBD)),
            (prefix + "ffn_norm.weight", [N_EMBD], [1.0] * N_EMBD),
            (prefix + "ffn_gate.weight", [N_EMBD, N_FF], noise(N_EMBD * N_FF)),
            (prefix + "ffn_up.weight", [N_EMBD, N_FF], noise(N_EMBD * N_FF)),
            (prefix + "ffn_down.weight", [N_FF, N_EMBD], noise(N_FF * N_EMBD)),
        ]
    tensors.append(("output_norm.weight", [N_EMBD], [1.0] * N_EMBD))
    output = []
    for token in range(n_vocab):
        row = noise(N_EMBD)
        # Along the constant direction: up for printable tokens, down for the rest.
        row[0] = 1.0 if printable[token] else -1.0
        output += row
    tensors.append(("output.weight", [N_EMBD, n_vocab], output))

    infos = b""
    offset = 0
    blobs = []
    for name, dims, values in tensors:
        blob = struct.pack("<%df" % len(values), *values)
        infos += gguf_string(name) + struct.pack("<I", len(dims))
        infos += b"".join(struct.pack("<Q", d) for d in dims)
        infos += struct.pack("<IQ", GGML_F32, offset)
        pad = (-len(blob)) % ALIGNMENT
        blobs.append(blob + b"\0" * pad)
        offset += len(blob) + pad

    header = b"GGUF" + struct.pack("<IQQ", 3, len(tensors), len(metadata))
    head = header + b"".join(metadata) + infos
    head += b"\0" * ((-len(head)) % ALIGNMENT)
    with open(args.output, "wb") as out:
        out.write(head)
        for blob in blobs:
            out.write(blob)


if __name__ == "__main__":
    main()
