// MACs against published vectors: HMAC (RFC 2202, RFC 4231), AES-CMAC
// (SP 800-38B), the DES MAC of FIPS 113, and CBC-MACs whose value is the last
// block of a published CBC encryption.
#include <gtest/gtest.h>

#include <algorithm>
#include "hex.h"
#include "optee_crypto/cipher.h"
#include "optee_crypto/mac.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::text;
using test::to_hex;

// There is no column for an IV. The table is run with an empty one, which the CBC-MAC rows count
// on acting as a zero block.
struct Mac_case {
  const char *source;
  Mac_alg alg;
  const char *key;
  const char *msg;
  const char *mac;  // may be a prefix (truncated MACs)
};

// The rows reach the different paths inside each MAC. The 80-byte HMAC keys exceed the 64-byte
// block of MD5 and SHA-1, and the 131-byte keys exceed even the 128-byte block of SHA-384 and
// SHA-512, so these keys are hashed first. For CMAC, the 16 and 64-byte messages end on a full
// block, while the 40-byte one leaves 8 bytes that need padding and the other subkey. The DES
// message already carries its zero fill to 32 bytes, which lets the variant without padding take
// it.
const Mac_case kCases[] = {
    {"RFC 2202", Mac_alg::hmac_md5, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "9294727a3638bb1c13f48ef8158bfc9d"},
    {"RFC 2202", Mac_alg::hmac_md5, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "750c783e6ab0b503eaa86e310a5db738"},
    {"RFC 2202", Mac_alg::hmac_md5, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "56be34521d144c88dbb8c733f0e8b3f6"},
    {"RFC 2202", Mac_alg::hmac_md5, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "697eaf0aca3a3aea3a75164746ffaa79"},
    {"RFC 2202", Mac_alg::hmac_md5, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e", "56461ef2342edc00f9bab995690efd4c"},
    {"RFC 2202", Mac_alg::hmac_md5,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"RFC 2202", Mac_alg::hmac_md5,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572"
     "205468616e204f6e6520426c6f636b2d53697a652044617461",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {"RFC 2202", Mac_alg::hmac_sha1, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"RFC 2202", Mac_alg::hmac_sha1, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"RFC 2202", Mac_alg::hmac_sha1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"RFC 2202", Mac_alg::hmac_sha1, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"RFC 2202", Mac_alg::hmac_sha1, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c",
     "546573742057697468205472756e636174696f6e", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"RFC 2202", Mac_alg::hmac_sha1,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"RFC 2202", Mac_alg::hmac_sha1,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572"
     "205468616e204f6e6520426c6f636b2d53697a652044617461",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"RFC 4231", Mac_alg::hmac_sha224, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"RFC 4231", Mac_alg::hmac_sha224, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"RFC 4231", Mac_alg::hmac_sha224, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"RFC 4231", Mac_alg::hmac_sha224, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {"RFC 4231", Mac_alg::hmac_sha224,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"RFC 4231", Mac_alg::hmac_sha224,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b65"
     "7920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565"
     "647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c"
     "676f726974686d2e",
     "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {"RFC 4231", Mac_alg::hmac_sha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"RFC 4231", Mac_alg::hmac_sha256, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"RFC 4231", Mac_alg::hmac_sha256, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"RFC 4231", Mac_alg::hmac_sha256, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"RFC 4231", Mac_alg::hmac_sha256,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"RFC 4231", Mac_alg::hmac_sha256,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b65"
     "7920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565"
     "647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c"
     "676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"RFC 4231", Mac_alg::hmac_sha384, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"RFC 4231", Mac_alg::hmac_sha384, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"RFC 4231", Mac_alg::hmac_sha384, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {"RFC 4231", Mac_alg::hmac_sha384, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {"RFC 4231", Mac_alg::hmac_sha384,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {"RFC 4231", Mac_alg::hmac_sha384,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b65"
     "7920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565"
     "647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c"
     "676f726974686d2e",
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {"RFC 4231", Mac_alg::hmac_sha512, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
     "be9d914eeb61f1702e696c203a126854"},
    {"RFC 4231", Mac_alg::hmac_sha512, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
     "caeab1a34d4a6b4b636e070a38bce737"},
    {"RFC 4231", Mac_alg::hmac_sha512, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddd",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
     "b946a337bee8942674278859e13292fb"},
    {"RFC 4231", Mac_alg::hmac_sha512, "0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcd",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
     "a5f19741120c4f2de2adebeb10a298dd"},
    {"RFC 4231", Mac_alg::hmac_sha512,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579"
     "204669727374",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
     "95e64f73f63f0aec8b915a985d786598"},
    {"RFC 4231", Mac_alg::hmac_sha512,
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b65"
     "7920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565"
     "647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c"
     "676f726974686d2e",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
     "134676fb6de0446065c97440fa8c6a58"},
    {"SP 800-38B AES-128", Mac_alg::aes_cmac, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "bb1d6929e95937287fa37d129b756746"},
    {"SP 800-38B AES-128", Mac_alg::aes_cmac, "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172a", "070a16b46b4d4144f79bdd9dd04a287c"},
    {"SP 800-38B AES-128", Mac_alg::aes_cmac, "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
     "dfa66747de9ae63030ca32611497c827"},
    {"SP 800-38B AES-128", Mac_alg::aes_cmac, "2b7e151628aed2a6abf7158809cf4f3c",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "51f0bebf7e3b9d92fc49741779363cfe"},
    {"SP 800-38B AES-192", Mac_alg::aes_cmac, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "",
     "d17ddf46adaacde531cac483de7a9367"},
    {"SP 800-38B AES-192", Mac_alg::aes_cmac, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "6bc1bee22e409f96e93d7e117393172a", "9e99a7bf31e710900662f65e617c5184"},
    {"SP 800-38B AES-192", Mac_alg::aes_cmac, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
     "8a1de5be2eb31aad089a82e6ee908b0e"},
    {"SP 800-38B AES-192", Mac_alg::aes_cmac, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "a1d5df0eed790f794d77589659f39a11"},
    {"SP 800-38B AES-256", Mac_alg::aes_cmac,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "",
     "028962f61b7bf89efc6b551f4667d983"},
    {"SP 800-38B AES-256", Mac_alg::aes_cmac,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "6bc1bee22e409f96e93d7e117393172a",
     "28a7023f452e8f82bd4bf28d8c37c35c"},
    {"SP 800-38B AES-256", Mac_alg::aes_cmac,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411",
     "aaf3d8f1de5640c232f5b169b9c911e6"},
    {"SP 800-38B AES-256", Mac_alg::aes_cmac,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "e1992190549f6ed5696a2c056c315410"},
    {"HMAC-SM3 (RFC 2104 over SM3)", Mac_alg::hmac_sm3, "4a656665",
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "2e87f1d16862e6d964b50a5200bf2b10b764faa9680a296a2405f24bec39f882"},
    {"FIPS 113 DES MAC", Mac_alg::des_cbc_mac_nopad, "0123456789abcdef",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000", "f1d30f6849312ca4"},
    // CBC-MAC of a CAVP CBC message with IV zero is its last ciphertext block.
    {"AES CBC VarTxt 128, CBC-MAC", Mac_alg::aes_cbc_mac_nopad, "00000000000000000000000000000000",
     "80000000000000000000000000000000", "3ad78e726c1ec02b7ebfe92b23d9ec34"},
};

// Runs a whole MAC: init, updates of at most chunk bytes, then final. The chunk must not be zero,
// or the loop would never advance. Failures are recorded with EXPECT because a function that
// returns a value can't use ASSERT.
Bytes mac_of(Mac_alg alg, const Bytes &key, const Bytes &iv, const Bytes &msg, size_t chunk) {
  auto m = Mac::create(alg);
  EXPECT_EQ(m->init(key, iv), Status::ok);
  // The last piece is cut to what is left: 20 bytes in chunks of 7 go in as 7, 7 and 6. For an
  // empty message the loop doesn't run, so final directly follows init.
  for (size_t pos = 0; pos < msg.size(); pos += chunk)
    EXPECT_EQ(m->update(Byte_view(msg).subspan(pos, std::min(chunk, msg.size() - pos))), Status::ok);
  // 64 bytes holds the longest MAC in these tests, HMAC-SHA512.
  Bytes out(64);
  size_t len = out.size();
  EXPECT_EQ(m->final(out.data(), &len), Status::ok);
  // final has replaced the capacity in len with the real MAC length, and trimming to it lets
  // callers compare whole values without trailing zeros.
  out.resize(len);
  return out;
}

class Mac_vectors : public ::testing::TestWithParam<Mac_case> {};

// The result may not depend on how the message is split, so each row is computed three times. The
// size of 1 << 20 passes any message of the table in one update, 7 makes pieces that straddle
// block boundaries, and 1 fills the internal buffer byte by byte.
TEST_P(Mac_vectors, MatchesPublishedValueInOnePieceAndStreamed) {
  const auto &c = GetParam();
  // Going through bytes and back brings the expected value into the form to_hex writes, in lower
  // case and without spaces, so the strings can be compared directly.
  const std::string want = to_hex(hex(c.mac));
  for (size_t chunk : {size_t(1) << 20, size_t(7), size_t(1)}) {
    std::string got = to_hex(mac_of(c.alg, hex(c.key), {}, hex(c.msg), chunk));
    // Only as many digits as the table gives are compared, which is what allows a truncated MAC in
    // a row. The chunk size is printed because a failure at just one size points to the buffering
    // and not to the algorithm.
    EXPECT_EQ(got.substr(0, want.size()), want) << chunk;
  }
}

// Each table row becomes a test of its own, so one failing vector doesn't hide the others.
INSTANTIATE_TEST_SUITE_P(Published, Mac_vectors, ::testing::ValuesIn(kCases));

// A CBC-MAC is the last block of CBC encryption with the same IV: with
// PKCS#5 padding of the message padded first; checked against the
// (vector-tested) CBC modes for AES, DES and 3DES at lengths around blocks.
TEST(Mac, CbcMacsEqualTheLastCbcBlock) {
  // Ties the two MAC variants to the CBC cipher that serves as their reference; key is the key
  // length in bytes.
  struct Pair {
    Mac_alg nopad, pkcs5;
    Cipher_alg cbc;
    size_t key;
  };
  const Pair pairs[] = {
      {Mac_alg::aes_cbc_mac_nopad, Mac_alg::aes_cbc_mac_pkcs5, Cipher_alg::aes_cbc, 32},
      {Mac_alg::des_cbc_mac_nopad, Mac_alg::des_cbc_mac_pkcs5, Cipher_alg::des_cbc, 8},
      {Mac_alg::des3_cbc_mac_nopad, Mac_alg::des3_cbc_mac_pkcs5, Cipher_alg::des3_cbc, 24},
  };
  for (const auto &p : pairs) {
    // 16 bytes for AES and 8 for DES and 3DES. The IV, the padding and the range of lengths all
    // follow from it.
    const size_t b = cipher_block_length(p.cbc);
    Bytes key(p.key), iv(b);
    // Counts 1, 4, 7 and so on, without repeats over these lengths. For 3DES this makes the three
    // 8-byte parts differ; with equal parts it would collapse to single DES and a mix-up of the
    // parts would go unseen.
    for (size_t i = 0; i < key.size(); ++i)
      key[i] = uint8_t(3 * i + 1);
    // A nonzero IV, unlike in the vector table, so a MAC that ignored its IV would fail here.
    for (size_t i = 0; i < iv.size(); ++i)
      iv[i] = uint8_t(0xa0 + i);
    // Runs from the empty message through three full blocks, which takes in each possible
    // remainder several times: 0 to 48 for AES, 0 to 24 for DES.
    for (size_t n = 0; n <= 3 * b; ++n) {
      Bytes msg(n);
      for (size_t i = 0; i < n; ++i)
        msg[i] = uint8_t(i * 7);
      Bytes padded = msg;
      // PKCS#5 padding adds between 1 and b bytes, each holding the number added. With b = 8, a
      // message of 5 bytes gets three bytes of 03. One of 8 bytes gets a whole block of 08, since
      // a message that already fits is still padded.
      padded.insert(padded.end(), b - n % b, uint8_t(b - n % b));
      auto cbc = Cipher::create(p.cbc);
      ASSERT_EQ(cbc->init(Direction::encrypt, key, {}, iv), Status::ok);
      // The padding was added by hand, so the cipher sees whole blocks and its output is as long
      // as its input.
      Bytes ct(padded.size());
      size_t room = ct.size();
      ASSERT_EQ(cbc->final(padded, ct.data(), &room), Status::ok);
      // The MAC side gets the unpadded message and has to pad it itself. Pieces of 5 bytes don't
      // divide either block size, so input must be carried over from one update to the next.
      EXPECT_EQ(to_hex(mac_of(p.pkcs5, key, iv, msg, 5)), to_hex(Byte_view(ct).last(b))) << n;
      // Without padding only whole blocks are valid, and an empty message would leave no last
      // ciphertext block to compare with.
      if (n % b == 0 && n > 0) {
        // Drops the block that the padding had added, as ct now has to hold exactly the bare
        // message.
        ct.resize(n);
        // A new init is needed to return the chain to the IV; carrying on from the first
        // encryption would give a different last block.
        ASSERT_EQ(cbc->init(Direction::encrypt, key, {}, iv), Status::ok);
        // The first final has used room for its output length, so the capacity has to be set
        // again.
        room = ct.size();
        ASSERT_EQ(cbc->final(msg, ct.data(), &room), Status::ok);
        // With b = 16 and n = 32, this compares the MAC with ciphertext bytes 16 to 31, the result
        // of chaining both blocks.
        EXPECT_EQ(to_hex(mac_of(p.nopad, key, iv, msg, 3)), to_hex(Byte_view(ct).last(b))) << n;
      }
    }
  }
}

// The refusal belongs to final and not to update: 20 bytes is one AES block and 4 bytes over, and
// more data could still complete the second block until the message is declared finished.
TEST(Mac, CbcMacWithoutPaddingRefusesAPartialLastBlock) {
  auto m = Mac::create(Mac_alg::aes_cbc_mac_nopad);
  ASSERT_EQ(m->init(Bytes(16, 1), {}), Status::ok);
  ASSERT_EQ(m->update(Bytes(20, 2)), Status::ok);
  Bytes out(16);
  size_t len = out.size();
  EXPECT_EQ(m->final(out.data(), &len), Status::bad_parameters);
}

// Checks HMAC-SM3 against H(outer || H(inner || message)) built from the plain digest, because the
// table has just one row for it. The key lengths surround the 64-byte block: 64 is the longest key
// used as it is, and 65 the shortest that is hashed first.
TEST(Mac, HmacSm3EqualsItsDefinitionOverTheDigest) {
  for (size_t keylen : {0u, 20u, 64u, 65u, 131u}) {
    Bytes key(keylen);
    for (size_t i = 0; i < keylen; ++i)
      key[i] = uint8_t(i);
    Bytes msg = text("sample message for keylen");
    // Only keys beyond the block are replaced by their digest. Comparing with >= here would change
    // the result for the 64-byte key.
    Bytes k = keylen > 64 ? digest_of(Digest_alg::sm3, key) : key;
    // Fills with zeros up to the block, whether k is a short key or the 32-byte digest of a long
    // one; the loop below reads all 64 bytes.
    k.resize(64, 0);
    Bytes inner(64), outer(64);
    // Both pads run over the full block, fill bytes included. With the 20-byte key, byte 1 is 01
    // and gives 37 and 5d, while byte 20 is fill and gives 36 and 5c.
    for (int i = 0; i < 64; ++i) {
      inner[i] = k[i] ^ 0x36;
      outer[i] = k[i] ^ 0x5c;
    }
    // The pad must come before the message, so that the key block is the first thing hashed.
    inner.insert(inner.end(), msg.begin(), msg.end());
    Bytes ih = digest_of(Digest_alg::sm3, inner);
    // The outer hash takes the 32-byte inner digest and not the message, which makes its input 64
    // + 32 = 96 bytes.
    outer.insert(outer.end(), ih.begin(), ih.end());
    // Feeding 4 bytes at a time also checks that streaming gives the same value as the one-piece
    // digests of the definition.
    EXPECT_EQ(to_hex(mac_of(Mac_alg::hmac_sm3, key, {}, msg, 4)), to_hex(digest_of(Digest_alg::sm3, outer)))
        << keylen;
  }
}

// Covers an HMAC, CMAC and a padded CBC-MAC, whose running states differ in kind: hash contexts in
// the first, a cipher chain with buffered input in the others.
TEST(Mac, CopyOfARunningStateContinuesTheMessage) {
  for (Mac_alg alg : {Mac_alg::hmac_sha256, Mac_alg::aes_cmac, Mac_alg::aes_cbc_mac_pkcs5}) {
    const Bytes key(16, 0x2b);
    const Bytes msg = text("a message long enough to span a few blocks of every MAC here");
    auto m = Mac::create(alg);
    ASSERT_EQ(m->init(key, {}), Status::ok);
    // Stops in the middle of a block on purpose of the copy: for the AES MACs, 21 bytes is one
    // full block and 5 bytes over, so a clone has to carry the buffered bytes as well as the
    // chaining value.
    ASSERT_EQ(m->update(Byte_view(msg).first(21)), Status::ok);
    auto copy = m->clone();
    ASSERT_TRUE(copy);
    // The original goes on with other data before the copy is used. If the two shared any state,
    // these bytes would end up in the copy's MAC and the comparison below would fail.
    ASSERT_EQ(m->update(text("diverge")), Status::ok);
    // The copy gets only the bytes from 21 onward, since it must already hold the first part.
    ASSERT_EQ(copy->update(Byte_view(msg).subspan(21)), Status::ok);
    Bytes out(64);
    size_t len = out.size();
    ASSERT_EQ(copy->final(out.data(), &len), Status::ok);
    out.resize(len);
    // The reference is a fresh MAC over the whole message. A chunk of 1000 is longer than the
    // message, so it goes in with one update.
    EXPECT_EQ(to_hex(out), to_hex(mac_of(alg, key, {}, msg, 1000))) << int(alg);
  }
}

TEST(Mac, ShortOutputGetsTheLengthAndCallsBeforeInitAreRefused) {
  auto m = Mac::create(Mac_alg::hmac_sha384);
  // An update before init has no key to work with and must report that. The same object is then
  // initialized, so an early call may not leave it unusable.
  EXPECT_EQ(m->update(text("x")), Status::bad_state);
  ASSERT_EQ(m->init(text("key"), {}), Status::ok);
  Bytes out(64);
  // One byte less than the 48 of HMAC-SHA384. The buffer behind it has 64 bytes, so the refusal
  // must come from the stated length; len then tells the caller how much to provide.
  size_t len = 47;
  EXPECT_EQ(m->final(out.data(), &len), Status::short_buffer);
  EXPECT_EQ(len, 48u);
  // AES keys have 16, 24 or 32 bytes, so 10 is refused when the key is set and not later at the
  // first block.
  EXPECT_EQ(Mac::create(Mac_alg::aes_cmac)->init(Bytes(10), {}), Status::bad_parameters);
  // The key length is right for DES, so what is refused here is the IV: it must match the 8-byte
  // block, and 16 bytes would fit only AES.
  EXPECT_EQ(Mac::create(Mac_alg::des_cbc_mac_nopad)->init(Bytes(8), Bytes(16)), Status::bad_parameters);
  // A CBC-MAC is as long as the cipher's block, not its key: 3DES gives 8 bytes from a 24-byte
  // key. An HMAC is as long as its digest, 32 bytes for SM3.
  EXPECT_EQ(mac_length(Mac_alg::des3_cbc_mac_pkcs5), 8u);
  EXPECT_EQ(mac_length(Mac_alg::hmac_sm3), 32u);
}

}  // namespace
}  // namespace optee_crypto
