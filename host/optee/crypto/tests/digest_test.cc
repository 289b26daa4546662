// Digests against published vectors (RFC 1321, NIST SHAVS, the SM3
// standard's examples), fed in one piece, byte by byte, and continued from
// a copy of a running state.
#include <gtest/gtest.h>

#include "hex.h"
#include "optee_crypto/digest.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::text;
using test::to_hex;

// Feeds the same messages to the Digest class in several ways and expects one result from all of
// them. Each row of kCases passes through three parameterised tests: one call to digest_of,
// single-byte updates, and a copy taken halfway. Data goes in through update, and finish writes
// length() bytes and leaves the object ready for the next message. Two further tests check the
// reported lengths and the SM3 message sizes at which padding needs another block. Apart from the
// constant table nothing is shared, so the tests can run in any order.
struct Digest_case {
  Digest_alg alg;
  // Hex, not text: "616263" stands for the three bytes of abc. An odd number of digits would not
  // describe whole bytes.
  const char *msg;
  // Two hex digits per digest byte, so an MD5 row has 32 and a SHA-512 row 128.
  const char *md;
};

// Some lengths sit on block borders. The 55-byte SHA-224 and SHA-256 messages are the longest that
// still fit one 64-byte block, as padding adds at least 9 bytes. The 64-byte SHA-1 message fills
// its block, so the padding takes a second one. SHA-384 and SHA-512 work on 128-byte blocks, so 64
// bytes fill only half a block there.
const Digest_case kCases[] = {
    {Digest_alg::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Digest_alg::md5, "616263", "900150983cd24fb0d6963f7d28e17f72"},
    {Digest_alg::md5,
     "313233343536373839303132333435363738393031323334353637383930313233343536373839303132333435363738"
     "3930313233343536373839303132333435363738393031323334353637383930",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {Digest_alg::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Digest_alg::sha1, "36", "c1dfd96eea8cc2b62785275bca38ac261256e278"},
    {Digest_alg::sha1, "eb60c28ad8aeda807d69ebc87552024ad8aca68204f1bcd29dc5a81dd228b591e2efb7c4df75ef03",
     "c06d3a6a12d9e8db62e8cff40ca23820d61d8aa7"},
    {Digest_alg::sha1,
     "45927e32ddf801caf35e18e7b5078b7f5435278212ec6bb99df884f49b327c6486feae46ba187dc1cc9145121e1492e6"
     "b06e9007394dc33b7748f86ac3207cfe",
     "a70cfbfe7563dd0e665c7c6715a96a8d756950c0"},
    {Digest_alg::sha1,
     "7c9c67323a1df1adbfe5ceb415eaef0155ece2820f4d50c1ec22cba4928ac656c83fe585db6a78ce40bc42757aba7e5a"
     "3f582428d6ca68d0c3978336a6efb729613e8d9979016204bfd921322fdd5222183554447de5e6e9bbe6edf76d7b71e1"
     "8dc2e8d6dc89b7398364f652fafc734329aafa3dcd45d4f31e388e4fafd7fc6495f37ca5cbab7f54d586463da4bfeaa3"
     "bae09f7b8e9239d832b4f0a733aa609cc1f8d4",
     "d8fd6a91ef3b6ced05b98358a99107c1fac8c807"},
    {Digest_alg::sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {Digest_alg::sha224, "84", "3cd36921df5d6963e73739cf4d20211e2d8877c19cff087ade9d0e3a"},
    {Digest_alg::sha224,
     "445e8698eeb8accbaac4ffa7d934fffd16014a430ef70f3a9174c6cfe96d1e3f6ab1377f4a7212dbb30146dd17d9f470"
     "c4dffc45b8e871",
     "4c7ae028c0fe61f2a9cada61fae30685b77f04c6442576e912af9fa6"},
    {Digest_alg::sha224,
     "a3310ba064be2e14ad32276e18cd0310c933a6e650c3c754d0243c6c61207865b4b65248f66a08edf6e0832689a9dc3a"
     "2e5d2095eeea50bd862bac88c8bd318d",
     "b2a5586d9cbf0baa999157b4af06d88ae08d7c9faab4bc1a96829d65"},
    {Digest_alg::sha224,
     "f149e41d848f59276cfddd743bafa9a90e1ee4a263a118142b33e3702176ef0a59f8237a1cb51b42f3ded6b202d9af09"
     "97898fdd03cf60bda951c514547a0850cec25444ae2f24cb711bfbafcc3956c941d3de69f155e3f8b10f06db5f37359b"
     "772ddd43e1035a0a0d3db33242d5843033833b0dd43b870c6bf60e8deab55f317cc3273f5e3ba747f0cb65050cb72287"
     "96210d9254873643008d45f29cfd6c5b060c9a",
     "9db6dc3a23abd7b6c3d72c38f4843c7de48a71d0ba91a86b18393e5f"},
    {Digest_alg::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Digest_alg::sha256, "d3", "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
    {Digest_alg::sha256,
     "3ebfb06db8c38d5ba037f1363e118550aad94606e26835a01af05078533cc25f2f39573c04b632f62f68c294ab31f2a3"
     "e2a1a0d8c2be51",
     "6595a2ef537a69ba8583dfbf7f5bec0ab1f93ce4c8ee1916eff44a93af5749c4"},
    {Digest_alg::sha256,
     "5a86b737eaea8ee976a0a24da63e7ed7eefad18a101c1211e2b3650c5187c2a8a650547208251f6d4237e661c7bf4c77"
     "f335390394c37fa1a9f9be836ac28509",
     "42e61e174fbb3897d6dd6cef3dd2802fe67b331953b06114a65c772859dfc1aa"},
    {Digest_alg::sha256,
     "451101250ec6f26652249d59dc974b7361d571a8101cdfd36aba3b5854d3ae086b5fdd4597721b66e3c0dc5d8c606d96"
     "57d0e323283a5217d1f53f2f284f57b85c8a61ac8924711f895c5ed90ef17745ed2d728abd22a5f7a13479a462d71b56"
     "c19a74a40b655c58edfe0a188ad2cf46cbf30524f65d423c837dd1ff2bf462ac4198007345bb44dbb7b1c861298cdf61"
     "982a833afc728fae1eda2f87aa2c9480858bec",
     "3c593aa539fdcdae516cdf2f15000f6634185c88f505b39775fb9ab137a10aa2"},
    {Digest_alg::sha384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {Digest_alg::sha384, "c5",
     "b52b72da75d0666379e20f9b4a79c33a329a01f06a2fb7865c9062a28c1de860ba432edfd86b4cb1cb8a75b46076e3b1"},
    {Digest_alg::sha384,
     "a8de55170c6dc0d80de32f508bf49b7046aeea4b975a511b5ea3dc853bfa4b1e0138202d6785f6b3017914a86f824288"
     "d586dc0e8bc924",
     "2bc3b10c148200f7919b57afe1d7db773ffd235e04fec6897dd94f13ad9c437ef50900a40937f82a39daf2aa2b3dfd68"},
    {Digest_alg::sha384,
     "93035d3a13ae1b06dd033e764aca0124961da79c366c6c756bc4bcc11850a3a8d120854f34290fff7c8d6d83531dbdd1"
     "e81cc4ed4246e00bd4113ef451334daa",
     "8d46cc84b6c2deb206aa5c861798798751a26ee74b1daf3a557c41aebd65adc027559f7cd92b255b374c83bd55568b45"},
    {Digest_alg::sha384,
     "62c6a169b9be02b3d7b471a964fc0bcc72b480d26aecb2ed460b7f50016ddaf04c51218783f3aadfdff5a04ded030d7b"
     "3fb7376b61ba30b90e2da921a4470740d63fb99fa16cc8ed81abaf8ce4016e50df81da832070372c24a80890aa3a26fa"
     "675710b8fb718266249d496f313c55d0bada101f8f56eeccee4345a8f98f60a36662cfda794900d12f9414fcbdfdeb85"
     "388a814996b47e24d5c8086e7a8edcc53d299d0d033e6bb60c58b83d6e8b57f6c258d6081dd10eb942fdf8ec157ec3e7"
     "5371235a8196eb9d22b1de3a2d30c2abbe0db7650cf6c7159bacbe29b3a93c92100508",
     "0730e184e7795575569f87030260bb8e54498e0e5d096b18285e988d245b6f3486d1f2447d5f85bcbe59d5689fc49425"},
    {Digest_alg::sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {Digest_alg::sha512, "21",
     "3831a6a6155e509dee59a7f451eb35324d8f8f2df6e3708894740f98fdee23889f4de5adb0c5010dfb555cda77c8ab5d"
     "c902094c52de3278f35a75ebc25f093a"},
    {Digest_alg::sha512,
     "ec2a92e47f692b53c1355475c71ceff0b0952a8b3541b2938270247d44e7c5cc04e17236b353da028674eab4047d89ec"
     "5dad868cfd91ce",
     "c83aca6147bfcbbc72c377efa8d53654ba0830c5a6a89e1d2a19b713e68fb534640deb833ca512247166dd273b5897e5"
     "7d526f88eef58f6ff97baee0b4ee5644"},
    {Digest_alg::sha512,
     "c1ca70ae1279ba0b918157558b4920d6b7fba8a06be515170f202fafd36fb7f79d69fad745dba6150568db1e2b728504"
     "113eeac34f527fc82f2200b462ecbf5d",
     "046e46623912b3932b8d662ab42583423843206301b58bf20ab6d76fd47f1cbbcf421df536ecd7e56db5354e7e0f9882"
     "2d2129c197f6f0f222b8ec5231f3967d"},
    {Digest_alg::sha512,
     "4f05600950664d5190a2ebc29c9edb89c20079a4d3e6bc3b27d75e34e2fa3d02768502bd69790078598d5fcf3d6779bf"
     "ed1284bbe5ad72fb456015181d9587d6e864c940564eaafb4f2fead4346ea09b6877d9340f6b82eb1515880872213da3"
     "ad88feba9f4f13817a71d6f90a1a17c43a15c038d988b5b29edffe2d6a062813cedbe852cde302b3e33b696846d2a8e3"
     "6bd680efcc6cd3f9e9a4c1ae8cac10cc5244d131677140399176ed46700019a004a163806f7fa467fc4e17b4617bbd76"
     "41aaff7ff56396ba8c08a8be100b33a20b5daf134a2aefa5e1c3496770dcf6baa4f7bb",
     "a9db490c708cc72548d78635aa7da79bb253f945d710e5cb677a474efc7c65a2aab45bc7ca1113c8ce0f3c32e1399de9"
     "c459535e8816521ab714b2a6cd200525"},
    {Digest_alg::sm3, "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    {Digest_alg::sm3, "61", "623476ac18f65a2909e43c7fec61b49c7e764a91a18ccb82f1917a29c86c5e88"},
    {Digest_alg::sm3, "616263", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {Digest_alg::sm3, "6162636465666768696a6b6c6d6e6f707172737475767778797a",
     "b80fe97a4da24afc277564f66a359ef440462ad28dcc6d63adb24d5c20a61595"},
    {Digest_alg::sm3,
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "61626364616263646162636461626364",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    {Digest_alg::sm3,
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "616263646162636461626364616263646162636461626364616263646162636461626364616263646162636461626364"
     "61626364616263646162636461626364",
     "b965764c8bebb091c7602b74afd34eefb531dccb4e0076d9b7cd813199b45971"},
};

class Digest_vectors : public ::testing::TestWithParam<Digest_case> {};

TEST_P(Digest_vectors, OneShotMatchesPublishedValue) {
  const auto &c = GetParam();
  // Both sides are compared as hex so that a failure prints readable digests. Passing the expected
  // value through hex() and to_hex also makes the spelling of the table irrelevant.
  EXPECT_EQ(to_hex(digest_of(c.alg, hex(c.msg))), to_hex(hex(c.md)));
}

TEST_P(Digest_vectors, BytewiseUpdatesGiveTheSameValue) {
  const auto &c = GetParam();
  auto d = Digest::create(c.alg);
  ASSERT_TRUE(d);
  Bytes msg = hex(c.msg);
  // The view points at the loop variable, which changes with the next round, so update must absorb
  // or copy the byte before it returns. Feeding single bytes makes the object collect every block
  // in its own buffer: the 80-byte MD5 message completes a block at byte 64 and leaves 16 for
  // finish.
  for (uint8_t b : msg)
    d->update(Byte_view(&b, 1));
  // finish is given no size, so the buffer has to hold length() bytes before the call.
  Bytes out(d->length());
  d->finish(out.data());
  EXPECT_EQ(to_hex(out), to_hex(hex(c.md)));
  // finish starts a new message
  d->update(msg);
  // The same object is used again with no reset call in between. If finish left the old chaining
  // value, byte count or buffered bytes behind, the second digest would differ from the first.
  // This time the message goes in as one piece, so the reused object is checked with larger input
  // as well.
  d->finish(out.data());
  EXPECT_EQ(to_hex(out), to_hex(hex(c.md)));
}

TEST_P(Digest_vectors, CopyOfARunningStateFinishesTheSameMessage) {
  const auto &c = GetParam();
  Bytes msg = hex(c.msg);
  auto d = Digest::create(c.alg);
  // Rounds down, so a one-byte message is copied before any data has gone in and the copy hashes
  // all of it. The 163-byte SHA-1 message is split at 81: one 64-byte block has been processed by
  // then and 17 bytes wait in the buffer, so clone has to carry over both.
  const size_t half = msg.size() / 2;
  d->update(Byte_view(msg).first(half));
  auto copy = d->clone();
  ASSERT_TRUE(copy);
  // The original takes in other data before the copy continues. Should the two share a buffer or
  // chaining value, these bytes would end up in the copy's digest and the comparison would fail.
  d->update(text("something else"));
  copy->update(Byte_view(msg).subspan(half));
  Bytes out(copy->length());
  copy->finish(out.data());
  EXPECT_EQ(to_hex(out), to_hex(hex(c.md)));
}

// Every row runs through all three TEST_P bodies above. The index at the end of a test name is the
// row's position in kCases, counted from 0.
INSTANTIATE_TEST_SUITE_P(Published, Digest_vectors, ::testing::ValuesIn(kCases));

TEST(Digest, LengthsAndBlockLengths) {
  EXPECT_EQ(digest_length(Digest_alg::md5), 16u);
  EXPECT_EQ(digest_length(Digest_alg::sha1), 20u);
  EXPECT_EQ(digest_length(Digest_alg::sha224), 28u);
  EXPECT_EQ(digest_length(Digest_alg::sm3), 32u);
  EXPECT_EQ(digest_length(Digest_alg::sha512), 64u);
  // SHA-384 is built on SHA-512 and shares its 128-byte block, even though its digest is shorter.
  // Block length therefore cannot be derived from digest length.
  EXPECT_EQ(digest_block_length(Digest_alg::sha384), 128u);
  EXPECT_EQ(digest_block_length(Digest_alg::sm3), 64u);
}

// The length field of the padding crosses into a second block for 56 to 63
// bytes left over; each length around it must equal the same message
// hashed from a copy fed in two parts.
TEST(Digest, Sm3PaddingBoundaries) {
  // Padding is one marker byte, zeros and an 8-byte length, so at least 9 bytes. 55 + 9 fills one
  // block exactly, while 56 needs two; 119 + 9 fills two, while 120 needs three. At 63, 64 and 65
  // the data itself reaches or passes the end of the first block.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
    Bytes msg(n, 0x61);
    Bytes one = digest_of(Digest_alg::sm3, msg);
    auto d = Digest::create(Digest_alg::sm3);
    d->update(Byte_view(msg).first(n / 3));
    // The first part is always shorter than a block, so the second has to top up a partly filled
    // buffer. For 120 bytes the parts are 40 and 80: 24 bytes complete the first block and 56 stay
    // buffered, which is just too many for the length field to fit behind them. For 64 bytes the
    // parts are 21 and 43, and the buffer ends up empty.
    d->update(Byte_view(msg).subspan(n / 3));
    Bytes two(32);
    d->finish(two.data());
    // Both digests come from the same implementation, so this shows only that splitting makes no
    // difference. An error common to both ways would have to be caught by the published values.
    EXPECT_EQ(to_hex(one), to_hex(two)) << n;
  }
  // 64 x "abcd" from the standard's second example, over 4 blocks
  EXPECT_EQ(to_hex(digest_of(Digest_alg::sm3,
                             text("abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd"))),
            "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

}  // namespace
}  // namespace optee_crypto
