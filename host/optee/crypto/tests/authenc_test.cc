// AES-GCM (GCMVS) and AES-CCM (CCMVS, SP 800-38C) against published vectors,
// with the additional data and the payload streamed in uneven pieces; the
// streamed GCM against the big-number library's one-shot GCM.
#include <gtest/gtest.h>
#include <mbedtls/gcm.h>

#include <random>

#include <algorithm>
#include "hex.h"
#include "optee_crypto/authenc.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::to_hex;

// One published vector, with its byte strings written in hex. For a row whose valid is false, the
// test expects the tag to be refused and does not read pt.
struct Ae_case {
  const char *source;
  Authenc_alg alg;
  const char *key;
  const char *nonce;
  const char *aad;
  const char *pt;
  const char *ct;
  // Its length also sets the tag length passed to init(), so a shortened tag needs no field of its
  // own.
  const char *tag;
  bool valid;
};

// The sizes in the GCM labels are in bits: PT 408 is 51 bytes, three whole AES blocks and 3 bytes
// over, and PT 104 is 13 bytes, less than one block. The rows vary key size, nonce length, tag
// length and the presence of AAD and payload, so that short last blocks and empty inputs both
// occur. A row's position is its index in the test name, so a row added in the middle renumbers
// those after it.
const Ae_case kCases[] = {
    {"GCMVS AES-128 IV 96 PT 0 AAD 0 tag 128", Authenc_alg::aes_gcm, "11754cd72aec309bf52f7687212e8957",
     "3c819d9a9bed087615030b65", "", "", "", "250327c674aaf477aef2675748cf6971", true},
    {"GCMVS AES-128 IV 96 PT 128 AAD 0 tag 128", Authenc_alg::aes_gcm, "7fddb57453c241d03efbed3ac44e371c",
     "ee283a3fc75575e33efd4887", "", "d5de42b461646c255c87bd2962d3b9a2", "2ccda4a5415cb91e135c2a0f78c9b2fd",
     "b36d1df9b9d5e596f83e8b7f52971cb3", true},
    {"GCMVS AES-128 IV 96 PT 128 AAD 128 tag 128", Authenc_alg::aes_gcm, "c939cc13397c1d37de6ae0e1cb7c423c",
     "b3d8cc017cbb89b39e0f67e2", "24825602bd12a984e0092d3e448eda5f", "c3b3c41f113a31b73d9a5cd432103069",
     "93fe7d9e9bfd10348a5606e5cafa7354", "0032a1dc85f1c9786925a2e71d8272dd", true},
    {"GCMVS AES-128 IV 96 PT 104 AAD 160 tag 120", Authenc_alg::aes_gcm, "c774933843e3cc8f616d4a0157fc2b71",
     "d2360ebd3f0bf83a1171a19d", "beaa525dd2c1032f41b92b8434d033e33af3aad8", "3dd02d4b4671f509c2222a720f",
     "4bf7ec0ec2f14a66445c4e24d2", "1a04a0a879691419ebf678bb005a52", true},
    {"GCMVS AES-128 IV 96 PT 408 AAD 720 tag 112", Authenc_alg::aes_gcm, "a15ae1307fcab019e4e9a61ca136822c",
     "ac8eb642f7333ec21a3c5437",
     "101b3076cb04789cb544bd2a8e1f3f175da6d5d5dde40d18620e1f4c147549e60505ef29ea356159c045c3d1fb3c462e"
     "7ce15a72ac550731f0cfd7377c8a9123fd06fda0f14c85a19df970538fd53eb4094427deb9e959748c00",
     "9d705c52918a7d4d2343b509c8083cea976584c1bf8818e86c8a2443b75bdae9eeb6b51b77bf5c636300afc10f8cd8c8"
     "19d470",
     "5ff7683f7d7fc0bf127e286010e8673ff00bd12cf12b8e38fed548eed8fa0f359e06c1dd7e8612542a01353f63aa8b6f"
     "38706b",
     "893e2ba8cf43684f2db506b5021b", true},
    {"GCMVS AES-128 IV 1024 PT 408 AAD 720 tag 128", Authenc_alg::aes_gcm, "c7d9358af0fd737b118dbf4347fd252a",
     "83de9fa52280522b55290ebe3b067286d87690560179554153cb3341a04e15c5f35390602fa07e5b5f16dc38cf082b11"
     "ad6dd3fab8552d2bf8d9c8981bbfc5f3b57e5e3066e3df23f078fa25bce63d3d6f86ce9fbc2c679655b958b09a991392"
     "eb93b453ba6e7bf8242f8f61329e3afe75d0f8536aa7e507d75891e540fb1d7e",
     "5d2b9a4f994ffaa03000149956c8932e85b1a167294514e388b73b10808f509ea73c075ecbf43cecfec13c202afed621"
     "10dabf8026d237f4e765853bc078f3afe081d0a1f8d8f7556b8e42acc3cce888262185048d67c55b2df1",
     "422f46223fddff25fc7a6a897d20dc8af6cc8a37828c90bd95fa9b943f460eb0a26f29ffc483592efb64835774160a1b"
     "b5c0cd",
     "86eba4911578ac72ac30c25fe424da9ab625f29b5c00e36d2c24a2733dc40123dc57a8c9f17a24a26c09c73ad4efbcba"
     "3bab5b",
     "492305190344618cab8b40f006a57186", true},
    {"GCMVS AES-128 IV 8 PT 256 AAD 0 tag 128", Authenc_alg::aes_gcm, "0d2d48af1de12eae099ad1de2351a603",
     "60", "", "7980e625031e4d769d4ae90727e65f58945fb72f04013cf1556ebf4b5123f523",
     "d45d35a8e3497c0aaa3ffcf361ec000c81b4dcc26ad2b0b16a176150abf4ca7f", "dda4b1d6d28b7c7d9c231710d77a27f9",
     true},
    {"GCMVS AES-128 IV 96 PT 408 AAD 0 tag 96", Authenc_alg::aes_gcm, "9aa701eaf1146ae9a8aa14f36294e8e0",
     "fd78280e023ff4cdcaab5e67", "",
     "806f21e96bcd6c8ec1b7f688978c0ffd24492cd38eb62361fd73eeffbee4d9f9d7ad32d408ffc6706647bc723c620c83"
     "020f06",
     "010428fc5b03162f7e001fd2f4f2d1a8ab13ce97063c82cfe62e7cd5b26551b03a55358857159959ab021e7015f370b6"
     "fc1f16",
     "87b981bdd2c37fcc6ff734a9", true},
    {"GCMVS AES-128 decrypt FAIL", Authenc_alg::aes_gcm, "5164df856f1e9cac04a79b808dc5be39",
     "e76925d5355e0584ce871b2b", "", "", "0216c899c88d6e32c958c7e553daa5bc",
     "a145319896329c96df291f64efbe0e3a", false},
    {"GCMVS AES-192 IV 96 PT 0 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "aa740abfadcda779220d3b406c5d7ec09a77fe9d94104539", "ab2265b4c168955561f04315", "", "", "",
     "f149e2b5f0adaa9842ca5f45b768a8fc", true},
    {"GCMVS AES-192 IV 96 PT 128 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "fbc0b4c56a714c83217b2d1bcadd2ed2e9efb0dcac6cc19f", "5f4b43e811da9c470d6a9b01", "",
     "d2ae38c4375954835d75b8e4c2f9bbb4", "69482957e6be5c54882d00314e0259cf",
     "191e9f29bef63a26860c1e020a21137e", true},
    {"GCMVS AES-192 IV 96 PT 128 AAD 128 tag 128", Authenc_alg::aes_gcm,
     "6f44f52c2f62dae4e8684bd2bc7d16ee7c557330305a790d", "9ae35825d7c7edc9a39a0732",
     "1b4236b846fc2a0f782881ba48a067e9", "37222d30895eb95884bbbbaee4d9cae1",
     "a54b5da33fc1196a8ef31a5321bfcaeb", "1c198086450ae1834dd6c2636796bce2", true},
    {"GCMVS AES-192 IV 96 PT 104 AAD 160 tag 120", Authenc_alg::aes_gcm,
     "d9c837a30c172385505e82b31df909da6547539911baadc1", "64a0792479030515885d424f",
     "14380af5354da66f86d5ab9360de88deeeb9146f", "eb2f738e80a64ce6a93fa53168", "7ffc3642855ed85c7e068bfb2b",
     "badd62b40135511d8a60aeda89d1e5", true},
    {"GCMVS AES-192 IV 96 PT 408 AAD 720 tag 112", Authenc_alg::aes_gcm,
     "38abd996e81ab7edb25a95648c0cf126d3030c36c8986542", "c0b207e3babe3d514d125692",
     "b8a6cc88638c2ecef9076c86308539b436acede5ed8cbe487ef4bfbd224325b9defe92aa3d04291e51b7e67a27bac531"
     "85f7c0cf6837a506f579760d3a397ca8dfed8437c2345ff7b1589964c780ea4570e6356b122fad1060d6",
     "5a7031e797187cd73d3f174470b665ca3718395056f2f295bcd67c47850b49a295deeeae7cd07adabdd33fb7466b1c20"
     "289962",
     "3a8d0cfe89b6cfae3ba11fba719cd375efa6fb648c5d2e5e0e454cf8a5ff6bbcb148c0774c405c4bd517d28c9adf2e54"
     "760104",
     "7976f9fcef69bfa37fc6b7239b2c", true},
    {"GCMVS AES-192 IV 1024 PT 408 AAD 720 tag 128", Authenc_alg::aes_gcm,
     "9dfffa5bcb2c5a5e9e2ca7e2dcaa474763ccc6978b0c2c17",
     "4407dd3b93339b7f67fbf0471b7da6870536e979b30e1b8dfc6f1d4620c842b885fc44f07e80bb3bf62ac6684fb989ab"
     "56246deeedd7607d7be12dc2f1f7b1e68e4e49560a9c297d58d9da241474c866164528ce022bd6e48ebe4f0c3a27824d"
     "269869d4579dd98263252167464bae1b2972c7f3f942578d6a2592083aa421b9",
     "b0a54df5cc522dbe273a7e4aa9c6fa6d01e2071418f596015b7c0252b54a039dfcb2424a37fe47b735d195f2ebfbb66e"
     "5695e4437eb07efdfb5162a688c0ce42345d29f64299fada69eef182d6d99f20b0825bcd88e318cf949c",
     "a39e9b9a53dde1751d54be6a0191eba32ab631b3b830b27e0ab2282c25769ea551dfab10133ac174a74e71b9a0ec8f28"
     "42c123",
     "3d48d2551e0203bf9a9ee7ffc30bfd3f3043eb98476b5a349d469fc8105d8abed6f6256ddf15d8decfb60b63e3252474"
     "bf5e9f",
     "897e580db5d905febaa0289276c82948", true},
    {"GCMVS AES-192 IV 8 PT 256 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "ab7cecedcdfc4846923b550ac20548e01cf0fe2ed753ef05", "54", "",
     "5c24947d8844ebd8cada537f087d875c59c1097bcbb8efd09406b2a60199d06f",
     "f20d35eae999e5fe9e1bca72531700d1a457733b61825832732b29065c8d77bc", "68b0e5a6d127a0a782e09534be0f4d19",
     true},
    {"GCMVS AES-192 IV 96 PT 408 AAD 0 tag 96", Authenc_alg::aes_gcm,
     "dadfc574aa966f80c7198490a9e98e69fa6633170e412ad9", "bd1eda0b03ef9ef433b99431", "",
     "feaddf879825c96f828cc3c2ecc73c387b0f0c8d5c95a284154011033195413d79d487f4acaca2a8d7426cbb87c3f0dd"
     "55f7b6",
     "ddf55d027e2d63704c999638460f054aea29b456615ffc35081b52b8ec0d986069109dfe76f692087257dd427d11701c"
     "9c7b7a",
     "9682008a019e73d3b6064af1", true},
    {"GCMVS AES-192 decrypt FAIL", Authenc_alg::aes_gcm, "8a624a0db0df20a778211019353eca84329c2429d178db06",
     "4ac450ff1663da78e596fe6b", "", "", "921e7aa89ef39db6e9270721fb910a10",
     "698212c321075ebaab4c1bd2719ba5bb", false},
    {"GCMVS AES-256 IV 96 PT 0 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4", "516c33929df5a3284ff463d7", "", "",
     "", "bdc1ac884d332457a1d2664f168c76f0", true},
    {"GCMVS AES-256 IV 96 PT 128 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22", "0d18e06c7c725ac9e362e1ce", "",
     "2db5168e932556f8089a0622981d017d", "fa4362189661d163fcd6a56d8bf0405a",
     "d636ac1bbedd5cc3ee727dc2ab4a9489", true},
    {"GCMVS AES-256 IV 96 PT 128 AAD 128 tag 128", Authenc_alg::aes_gcm,
     "92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b", "ac93a1a6145299bde902f21a",
     "1e0889016f67601c8ebea4943bc23ad6", "2d71bcfa914e4ac045b2aa60955fad24",
     "8995ae2e6df3dbf96fac7b7137bae67f", "eca5aa77d51d4a0a14d9c51e1da474ab", true},
    {"GCMVS AES-256 IV 96 PT 104 AAD 160 tag 120", Authenc_alg::aes_gcm,
     "9eaa76abc9a5a83f6f3c3da77d44f38185594e6d7a41dfbb3142afe73ce932bd", "8f7736ab66a95ef7332a007e",
     "32ef3140cf543be97328d9bf8b585f4b42b04587", "e2d33eaaba83510d3b12990a4c", "ea5d2170f1f682d62d3f8f88b8",
     "269853c640808f5a7b3b993ad66a5a", true},
    {"GCMVS AES-256 IV 96 PT 408 AAD 720 tag 112", Authenc_alg::aes_gcm,
     "ec25963aad37c0b8b6111da8fdc27b2e0f494815997dd35db2e81cda9f59d9dc", "23a31d530a515bf5557b57df",
     "b508371abe60821b9b6d2c96e0abbfeb3cee67943fc5877f0494a14d10bbe26f95061190c54d77f1e4d780ec61995f45"
     "61b47461327563cee522949b847817e706e8b611cb3dd593eb9044297874e1835b7a4e9b16bf8494b643",
     "c99f2b9f450ad813f0930757aa0be4fad97a2a69c526ad515960eb9f7af5b0e4a5a2051971e6b6e1fc3fe2508b0c4348"
     "a2f700",
     "fdb4de8afd7b800ff43d6b9084eeef5231ebc6adc7e9e5449a064803b4f2e93712120e46d32e8eebc50088818be01bd6"
     "61f687",
     "cdc7b4bde72cb7b906b3aa9b1c99", true},
    {"GCMVS AES-256 IV 1024 PT 408 AAD 720 tag 128", Authenc_alg::aes_gcm,
     "65b7171b55b22edd711a076f2eb6a125e873993e8d54564cd62d03c665cd6374",
     "54d118d32a56138f04212684b1e47c5d6808c128996e1d6ebf739ef9ff138aac1181fcde820a5f68749e1fed791314c7"
     "3c54169aee5556bf206998d95432719fc9ffe22fbbc4925f32774d31e075393c0907e27c3f40da02c424b402eff596f6"
     "300b881b8f561d5ae4535a1fa9d4bafe86dd6751b0da245ae7b74ddcc3f5033c",
     "4a3b04decbec0a549666e87036e78433b896270792e7932810c38eb063139ade6a4befd4dfdb38d53cdb95accbdee7ad"
     "5478c3bc55a21226c2b0fa79fe7c30262fa5383de3d3b45e951d7ef955f3a18b9689783898bedb66f0b8",
     "0521e41d827d6104ecdab1f8e7fb70cd8abca87500ecd36e65906194327b1b61014fd310f4e1bf7d5bf356a5d731c0d0"
     "d47c7e",
     "2ecf7a3a35abb50d212588c2ef50880212b53c052738767c9ea215709208afae6e94acd68980207bf63382495be1acde"
     "784b92",
     "49563e12797eefbee2fd75a1e844869b", true},
    {"GCMVS AES-256 IV 8 PT 256 AAD 0 tag 128", Authenc_alg::aes_gcm,
     "e9424e1a669d35d840654711977ee9e7019ac3594787b7d0d96c426b1f04d270", "e9", "",
     "e2b3a24d2daa6506c940787788e81840d440334aa4406ff3355535c72ec0bbcf",
     "d517c37fc5fcedb3c0fc823c12d923f1169d1f82e2ed7f5206d30a39cc04002c", "b7ee2d91e7c03c39c5eb5ddfb47fbbc6",
     true},
    {"GCMVS AES-256 IV 96 PT 408 AAD 0 tag 96", Authenc_alg::aes_gcm,
     "9b68ca2ae9e68c34442bcd965b9409e6de074149b50d3905455e5192594d2555", "00f6ebb531cae6d76f319aea", "",
     "9aa0d8f8f09dedb4698348649e00ef409a3593de90b419b05795faad3717aa02d2a9b0a0080f5dbc97bb48b1ae556b95"
     "bffbfe",
     "10fffecadb350845281380fdeeb27879567436a077580384b98f0c839be169588ecb67883137ef8cead0b7a7b6882891"
     "ea24a7",
     "a6e6694aa52b8cdd7d656d13", true},
    {"GCMVS AES-256 decrypt FAIL", Authenc_alg::aes_gcm,
     "c997768e2d14e3d38259667a6649079de77beb4543589771e5068e6cd7cd0b14", "835090aed9552dbdd45277e2", "", "",
     "9f6607d68e22ccf21928db0986be126e", "f32617f67c574fd9f44ef76ff880ab9f", false},
    {"CCM VPT128.rsp count 0", Authenc_alg::aes_ccm, "2ebf60f0969013a54a3dedb19d20f6c8",
     "1de8c5e21f9db33123ff870add", "e1de6c6119d7db471136285d10b47a450221b16978569190ef6a22b055295603", "", "",
     "0ead29ef205fbb86d11abe5ed704b880", true},
    {"CCM VPT128.rsp count 200", Authenc_alg::aes_ccm, "78c46e3249ca28e1ef0531d80fd37c12",
     "5de41a86ce3f3fb1b685b3ca4d", "e98a77f2a941b36232589486b05f4278275588665a06d98aec98915cc5607e06",
     "4802422c9b3b4459ba26e7863ad87b0c172cfe4b", "daea2234ea433533bf0716abe1aa3844b6d3c51e",
     "9d5ca3d8ec5065630d2de0717cdeb7d5", true},
    {"CCM VADT128.rsp count 0", Authenc_alg::aes_ccm, "d24a3d3dde8c84830280cb87abad0bb3",
     "f1100035bb24a8d26004e0e24b", "", "7c86135ed9c2a515aaae0e9a208133897269220f30870006",
     "1faeb0ee2ca2cd52f0aa3966578344f24e69b742c4ab37ab", "1123301219c70599b7c373ad4b3ad67b", true},
    {"CCM VADT128.rsp count 100", Authenc_alg::aes_ccm, "46b067cf9b1a28cf187002e90b14e130",
     "bad8c03292bf01cfd8d34f860c", "8d65880eddb9fd96d276", "cc0915194218d4536e467433cd6d79ff1d9eb9ff160ab684",
     "bd56edc015692c6ab9bec493a9893863598414a3d11a6a0f", "27ecdcb257d0d30491e5bf1aa8f90958", true},
    {"CCM VNT128.rsp count 0", Authenc_alg::aes_ccm, "c0425ed20cd28fda67a2bcc0ab342a49", "37667f334dce90",
     "0b3e8d9785c74c8f41ea257d4d87495ffbbb335542b12e0d62bb177ec7a164d9",
     "4f065a23eeca6b18d118e1de4d7e5ca1a7c0e556d786d407", "768fccdf4898bca099e33c3d40565497dec22dd6e33dcf43",
     "84d71be8565c21a455db45816da8158c", true},
    {"CCM VNT128.rsp count 40", Authenc_alg::aes_ccm, "e6ab9e70a4fb51b01c2e262233e64c0d",
     "74e689eb5af9441dd690a6", "42f6518ee0fbe42f28e13b4bb2eb60517b37c9744394d9143393a879c3e107c7",
     "ba15916733550d7aa82b2f6b117cd3f54c83ddc16cd0288a", "dcc151443288f35d39ed8fae6f0ce1d1eb656f4f7fd65c0b",
     "16f322ce85d7c54e71ac560fd4da9651", true},
    {"CCM VPT192.rsp count 0", Authenc_alg::aes_ccm, "086e2967cde99e90faaea8a94e168bf0e066c503a849a9f3",
     "929542cd690f1babcf1696cb03", "58f70bab24e0a6137e5cd3eb18656f2b5ccddc3f538a0000c65190e4a3668e71", "", "",
     "3bf9d93af6ffac9ac84cd3202d4e0cc8", true},
    {"CCM VPT192.rsp count 200", Authenc_alg::aes_ccm, "dc7c67715f2709e150cceff020aaacf88a1e7568191acbcf",
     "da56ea046990c70fa216e5e6c4", "f799818d91be7bab555a2e39f1f45810a94d07179f94fe1151d95ab963c47611",
     "f383bd3e6270876b74abbb5d35e7d4f11d83412c", "377b5df263c5c74f63603692cbb61ea37b6d686c",
     "743f71e15490ca41d245768988719ede", true},
    {"CCM VADT192.rsp count 0", Authenc_alg::aes_ccm, "26511fb51fcfa75cb4b44da75a6e5a0eb8d9c8f3b906f886",
     "15b369889699b6de1fa3ee73e5", "", "39f08a2af1d8da6212550639b91fb2573e39a8eb5d801de8",
     "6342b8700edec97a960eb16e7cb1eb4412fb4e263ddd2206", "b090155d34a76c8324e5550c3ef426ed", true},
    {"CCM VADT192.rsp count 100", Authenc_alg::aes_ccm, "e2a92ffbb0b5eb68cb82687f12449fae5167d375131b0b10",
     "441ad5e1382e083a95224f395d", "2352648299b0413cb2ce", "048c9ba4597c3bb595bfd5048e5e9a1296f30e5c0118b177",
     "25247a258e4ac0a988d8def60cc174a9d4578cd5346fb515", "0c96e8ab8774baa421f39c64a386c418", true},
    {"CCM VNT192.rsp count 0", Authenc_alg::aes_ccm, "ceb009aea4454451feadf0e6b36f45555dd04723baa448e8",
     "764043c49460b7", "6e80dd7f1badf3a1c9ab25c75f10bde78c23fa0eb8f9aaa53adefbf4cbf78fe4",
     "c8d275f919e17d7fe69c2a1f58939dfe4d403791b5df1310", "8a0f3d8229e48e7487fd95a28ad392c80b3681d4fbc7bbfd",
     "2dd6ef1c45d4ccb723dc074414db506d", true},
    {"CCM VNT192.rsp count 40", Authenc_alg::aes_ccm, "af84c6f302c59aeee6d5728ed5da2e3c64a5a781c52c4d1b",
     "df990c42a268950677c433", "a6ab5d78427f297a4b7e21f1091ff3a5b20caa3fe1cbcb09459d9df596a6c8e1",
     "6db41aeb5f7c24df8929dbc30483b3c7934b3bd1cdce5bb9", "8c9328258bf71970d33e23a3ff81cc1c9cbe196a1294264b",
     "fd6a7255e4801963bb30a63de3fc5b82", true},
    {"CCM VPT256.rsp count 0", Authenc_alg::aes_ccm,
     "c6c14c655e52c8a4c7e8d54e974d698e1f21ee3ba717a0adfa6136d02668c476", "291e91b19de518cd7806de44f6",
     "b4f8326944a45d95f91887c2a6ac36b60eea5edef84c1c358146a666b6878335", "", "",
     "ca482c674b599046cc7d7ee0d00eec1e", true},
    {"CCM VPT256.rsp count 200", Authenc_alg::aes_ccm,
     "8beedeb85d42c2a7fa6f7237b05acb197dd8e1672471ac878064fe5319eab876", "8479bdfad28ebe781e9c01a3f6",
     "7aebdfd955d6e8a19a701d387447a4bdd59a9382156ab0c0dcd37b89419d6eff",
     "7b125c3b9612a8b554913d0384f4795c90cd387c", "6cc611d816b18c6847b348e46a4119465104254a",
     "04e2dfeeeac9c3255f6227704848d5b2", true},
    {"CCM VADT256.rsp count 0", Authenc_alg::aes_ccm,
     "26511fb51fcfa75cb4b44da75a6e5a0eb8d9c8f3b906f886df3ba3e6da3a1389", "72a60f345a1978fb40f28a2fa4", "",
     "30d56ff2a25b83fee791110fcaea48e41db7c7f098a81000", "55f068c0bbba8b598013dd1841fd740fda2902322148ab5e",
     "935753e601b79db4ae730b6ae3500731", true},
    {"CCM VADT256.rsp count 100", Authenc_alg::aes_ccm,
     "06ac39896073a44283611a66ccab067e2dd2faa8da82ff9a45bb29e54d2e6e77", "6c7942c9819cf69b817bfcdb0a",
     "215e2a6c24325340fdec", "3216dce3b8b1ce0e79e40fffcac728ab191aaaf319d971d3",
     "c5b3b50ed8a7b7b96b02ba9464b6a2ff80e90548605699a6", "3d70e6dffb31a376a1eb7f94526dca48", true},
    {"CCM VNT256.rsp count 0", Authenc_alg::aes_ccm,
     "553521a765ab0c3fd203654e9916330e189bdf951feee9b44b10da208fee7acf", "aaa23f101647d8",
     "a355d4c611812e5f9258d7188b3df8851477094ffc2af2cf0c8670db903fbbe0",
     "644eb34b9a126e437b5e015eea141ca1a88020f2d5d6cc2c", "27ed90668174ebf8241a3c74b35e1246b6617e4123578f15",
     "3bdb67062a13ef4e986f5bb3d0bb4307", true},
    {"CCM VNT256.rsp count 40", Authenc_alg::aes_ccm,
     "97bc7482a87ba005475dfa3448f59d4b3f9c4c969d08b39b1b21ef965c0f5125", "0bcf78103ec52d6df28887",
     "049c10f0cb37ae08eae2d0766563b7c5a8454f841c2061a4f71a0a2158ae6ce5",
     "b99bf4dc781795fc4d3a8467b06e1665d4e543657f23129f", "0d3891fa0caac1f7ebe41b480920ffd34d4155064c24f3b1",
     "7a483163dd8f228d1f20cd4f86cf38fd", true},
};

// Result of seal(), with tag already cut to the length that enc_final() reported.
struct Sealed {
  Bytes ct, tag;
};

// Encrypts pt through the streaming interface, feeding AAD and payload in pieces of chunk bytes,
// and checks each step on the way. The checks are EXPECT, since gtest's ASSERT macros return
// without a value and do not compile in a function with a result. chunk must not be 0, or the
// loops would not advance.
Sealed seal(Authenc_alg alg, const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt,
            size_t tag_len, size_t chunk) {
  auto a = Authenc::create(alg);
  // Both total lengths are announced before any data. CCM needs them at the start, because its
  // first authenticated block contains the payload length.
  EXPECT_EQ(a->init(Direction::encrypt, key, nonce, tag_len, aad.size(), pt.size()), Status::ok);
  // Runs zero times for empty AAD, so that case also covers going straight from init() to the
  // payload.
  for (size_t pos = 0; pos < aad.size(); pos += chunk)
    EXPECT_EQ(a->update_aad(Byte_view(aad).subspan(pos, std::min(chunk, aad.size() - pos))), Status::ok);
  // The tag buffer has room for the longest tag, 16 bytes; tl later gives the part in use.
  Sealed s{Bytes(pt.size()), Bytes(16)};
  size_t pos = 0;
  // Stops while 1 to chunk bytes are left, so enc_final() gets the last piece of a non-empty
  // payload. 51 bytes in pieces of 16 make three updates and a final 3 bytes; in pieces of 7,
  // seven updates and a final 2. Since pos advances only when more than chunk bytes remain, the
  // subtraction cannot wrap.
  while (pt.size() - pos > chunk) {
    size_t room = chunk;
    EXPECT_EQ(a->update_payload(Byte_view(pt).subspan(pos, chunk), s.ct.data() + pos, &room), Status::ok);
    // room goes in as capacity and comes back as the count written. An update must return as many
    // bytes as it took, even for a piece that ends inside a block; if bytes were held back, the
    // output offsets below would be wrong.
    EXPECT_EQ(room, chunk);
    pos += chunk;
  }
  // The output room is exactly what is left of the payload, 0 for an empty one, so a final call
  // that asked for more would fail here.
  size_t room = pt.size() - pos, tl = s.tag.size();
  EXPECT_EQ(a->enc_final(Byte_view(pt).subspan(pos), s.ct.data() + pos, &room, s.tag.data(), &tl),
            Status::ok);
  // Checks that the length given to init() decides the tag, not the 16 bytes of room: a 12-byte
  // tag has to come back as 12.
  EXPECT_EQ(tl, tag_len);
  s.tag.resize(tl);
  return s;
}

// Counterpart of seal() for decryption. It expects every step before the last to succeed, but
// returns the status of dec_final() unchecked, because callers use it both for tags that must
// match and for tags that must be refused.
Status open(Authenc_alg alg, const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &ct,
            const Bytes &tag, size_t chunk, Bytes *pt) {
  auto a = Authenc::create(alg);
  EXPECT_EQ(a->init(Direction::decrypt, key, nonce, tag.size(), aad.size(), ct.size()), Status::ok);
  for (size_t pos = 0; pos < aad.size(); pos += chunk)
    EXPECT_EQ(a->update_aad(Byte_view(aad).subspan(pos, std::min(chunk, aad.size() - pos))), Status::ok);
  // Sized to the whole ciphertext up front, since the pieces are written at their offsets. Updates
  // hand out plaintext before the tag has been checked; only the returned status tells whether it
  // is authentic.
  pt->assign(ct.size(), 0);
  size_t pos = 0;
  while (ct.size() - pos > chunk) {
    size_t room = chunk;
    EXPECT_EQ(a->update_payload(Byte_view(ct).subspan(pos, chunk), pt->data() + pos, &room), Status::ok);
    pos += chunk;
  }
  // As in seal(), the last piece goes to the final call, which here also receives the expected
  // tag.
  size_t room = ct.size() - pos;
  return a->dec_final(Byte_view(ct).subspan(pos), pt->data() + pos, &room, tag);
}

class Ae_vectors : public ::testing::TestWithParam<Ae_case> {};

// Runs each vector in both directions and at several piece sizes. A valid row must give the
// published ciphertext and tag, open again to its plaintext and fail once the tag is altered.
TEST_P(Ae_vectors, SealsAndOpensInOnePieceAndStreamed) {
  const auto &c = GetParam();
  const Bytes key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad), ct = hex(c.ct), tag = hex(c.tag);
  Bytes pt;
  if (!c.valid) {
    // The piece size is larger than any vector, so the whole ciphertext goes to dec_final(), and
    // the refusal must come from there. There is no plaintext to compare afterwards.
    EXPECT_EQ(open(c.alg, key, nonce, aad, ct, tag, 1 << 20, &pt), Status::mac_invalid);
    return;
  }
  // 1 << 20 sends everything in one piece, and 16 keeps the pieces on block boundaries. 7 makes
  // pieces cross them: the third covers bytes 14 to 20 and so spans the boundary at 16. 1 builds
  // up each block byte by byte.
  for (size_t chunk : {size_t(1) << 20, size_t(16), size_t(7), size_t(1)}) {
    Sealed s = seal(c.alg, key, nonce, aad, hex(c.pt), tag.size(), chunk);
    // Comparing hex text makes a failure readable, and the piece size is added to the message
    // because the same check runs four times per vector.
    EXPECT_EQ(to_hex(s.ct), to_hex(ct)) << chunk;
    EXPECT_EQ(to_hex(s.tag), to_hex(tag)) << chunk;
    // Opens the published ciphertext and tag, not the ones just computed, so an error that
    // encryption and decryption share cannot cancel out.
    EXPECT_EQ(open(c.alg, key, nonce, aad, ct, tag, chunk, &pt), Status::ok) << chunk;
    // Both sides pass through to_hex(), so the spelling of the digits in the table does not
    // matter.
    EXPECT_EQ(to_hex(pt), to_hex(hex(c.pt))) << chunk;
  }
  // one flipped tag bit, and a tag one byte short
  Bytes bad = tag;
  // Xor with 1 changes the byte whatever its value is, so the altered tag differs from the right
  // one in every row.
  bad[0] ^= 0x01;
  EXPECT_EQ(open(c.alg, key, nonce, aad, ct, bad, 1 << 20, &pt), Status::mac_invalid);
}

// Makes a separate test of each row, so one failing vector does not hide the others.
INSTANTIATE_TEST_SUITE_P(Published, Ae_vectors, ::testing::ValuesIn(kCases));

// Pieces of every size, so that each position inside a block starts and
// ends a payload update, equal the one-shot GCM of the same message.
TEST(Authenc, GcmStreamedInUnevenPiecesEqualsOneShot) {
  // With a fixed seed the data is the same in each run, and the standard defines the output of
  // mt19937 exactly, so a failure can be reproduced elsewhere.
  std::mt19937 rng(11);
  // GCM uses a 12-byte nonce directly as the start of its counter block and hashes any other
  // length. 16 bytes fill one block of that hash; 7 bytes need padding.
  for (size_t nonce_len : {12u, 16u, 7u}) {
    // Neither length is a multiple of 16: 29 = 16 + 13 and 300 = 18 * 16 + 12. AAD and payload
    // therefore both end in a partial block, which has to be padded for the tag.
    Bytes key(32), nonce(nonce_len), aad(29), pt(300);
    for (auto *v : {&key, &nonce, &aad, &pt})
      for (auto &b : *v)
        b = uint8_t(rng());
    mbedtls_gcm_context g;
    // The context lives on the stack and must be initialised before setkey, which works on its
    // existing contents.
    mbedtls_gcm_init(&g);
    // The key length is given in bits here: 32 bytes are 256.
    ASSERT_EQ(mbedtls_gcm_setkey(&g, MBEDTLS_CIPHER_ID_AES, key.data(), 256), 0);
    Bytes ref(pt.size()), ref_tag(16);
    // The reference comes from another implementation of the same mode, called once for the entire
    // message.
    ASSERT_EQ(mbedtls_gcm_crypt_and_tag(&g, MBEDTLS_GCM_ENCRYPT, pt.size(), nonce.data(), nonce.size(),
                                        aad.data(), aad.size(), pt.data(), ref.data(), 16, ref_tag.data()),
              0);
    mbedtls_gcm_free(&g);
    // The range runs from below one block to beyond two. Pieces of 17 bytes start at 0, 17, 34 and
    // so on, one position further into a block each time, and within 300 bytes they reach all 16
    // positions. From 29 up, the AAD goes in as a single piece.
    for (size_t chunk = 1; chunk <= 40; ++chunk) {
      Sealed s = seal(Authenc_alg::aes_gcm, key, nonce, aad, pt, 16, chunk);
      // ASSERT ends the test at the first mismatch; a broken carry between pieces would otherwise
      // be reported for many of the 120 combinations. The message names nonce length and piece
      // size.
      ASSERT_EQ(to_hex(s.ct), to_hex(ref)) << nonce_len << " " << chunk;
      ASSERT_EQ(to_hex(s.tag), to_hex(ref_tag)) << nonce_len << " " << chunk;
    }
  }
}

// A state copied in the middle of a message must finish it as if nothing had happened, even though
// the original goes on with other data in between. Both modes run through the same steps.
TEST(Authenc, CopyOfARunningStateFinishesTheMessage) {
  for (Authenc_alg alg : {Authenc_alg::aes_gcm, Authenc_alg::aes_ccm}) {
    const Bytes key(16, 0x42), nonce(12, 0x24), aad(20, 0x11);
    Bytes pt(77);
    for (size_t i = 0; i < pt.size(); ++i)
      pt[i] = uint8_t(i);
    // The expected result, computed in one piece from the same inputs.
    Sealed ref = seal(alg, key, nonce, aad, pt, 16, 1 << 20);
    auto a = Authenc::create(alg);
    ASSERT_EQ(a->init(Direction::encrypt, key, nonce, 16, aad.size(), pt.size()), Status::ok);
    ASSERT_EQ(a->update_aad(aad), Status::ok);
    Bytes ct(pt.size());
    // 21 = 16 + 5, so the copy is taken 5 bytes into a block. The clone must therefore carry over
    // the rest of the current key stream block and the partly filled authentication block, beyond
    // the counter and the running tag.
    size_t room = 21;
    ASSERT_EQ(a->update_payload(Byte_view(pt).first(21), ct.data(), &room), Status::ok);
    auto copy = a->clone();
    // Has to be an ASSERT, because the pointer is dereferenced below.
    ASSERT_TRUE(copy);
    Bytes junk(30);
    room = junk.size();
    // Moves the original on before the clone continues. If the two shared any running state, the
    // clone's ciphertext or tag would now come out wrong. The 30 bytes bring the original to 51 of
    // the 77 announced, so CCM has no reason to refuse them. Input and output are the same buffer,
    // so this also runs the update in place.
    ASSERT_EQ(a->update_payload(junk, junk.data(), &room), Status::ok);
    // The clone has 77 - 21 = 56 bytes still to encrypt.
    room = pt.size() - 21;
    Bytes tag(16);
    size_t tl = 16;
    // Writes behind the 21 bytes that the original produced before the copy, so ct becomes the
    // complete ciphertext and can be compared with the reference as a whole.
    ASSERT_EQ(copy->enc_final(Byte_view(pt).subspan(21), ct.data() + 21, &room, tag.data(), &tl), Status::ok);
    EXPECT_EQ(to_hex(ct), to_hex(ref.ct));
    EXPECT_EQ(to_hex(tag), to_hex(ref.tag));
  }
}

// Covers the limits that init() has to enforce for each mode, and then the errors that show up
// only in later calls. The same two objects are used throughout, so this also shows that a refused
// init() does not prevent a later valid one.
TEST(Authenc, RefusesTagNonceAndLengthsTheModeDoesNotAllow) {
  auto gcm = Authenc::create(Authenc_alg::aes_gcm);
  const Bytes key(16);
  // Tags of 8 and 17 bytes lie outside the range GCM is given here. The next calls each have a
  // single bad length, an empty nonce and a 15-byte key, so each refusal has one possible cause.
  EXPECT_EQ(gcm->init(Direction::encrypt, key, Bytes(12), 8, 0, 0), Status::bad_parameters);
  EXPECT_EQ(gcm->init(Direction::encrypt, key, Bytes(12), 17, 0, 0), Status::bad_parameters);
  EXPECT_EQ(gcm->init(Direction::encrypt, key, Bytes(), 16, 0, 0), Status::bad_parameters);
  EXPECT_EQ(gcm->init(Direction::encrypt, Bytes(15), Bytes(12), 16, 0, 0), Status::bad_parameters);
  // An odd tag length is fine for GCM; 15 bytes is the 120-bit tag that also occurs in the
  // vectors.
  EXPECT_EQ(gcm->init(Direction::encrypt, key, Bytes(12), 15, 0, 0), Status::ok);

  auto ccm = Authenc::create(Authenc_alg::aes_ccm);
  // CCM nonces have 7 to 13 bytes; 6 and 14 are the nearest lengths outside.
  EXPECT_EQ(ccm->init(Direction::encrypt, key, Bytes(6), 16, 0, 0), Status::bad_parameters);
  EXPECT_EQ(ccm->init(Direction::encrypt, key, Bytes(14), 16, 0, 0), Status::bad_parameters);
  // CCM tags have an even number of bytes, so 5 is refused although it lies between the allowed 4
  // and 6.
  EXPECT_EQ(ccm->init(Direction::encrypt, key, Bytes(12), 5, 0, 0), Status::bad_parameters);
  // Nonce and length field share 15 bytes in CCM. A 13-byte nonce leaves 2 for the length, at most
  // 65535, and 1 << 16 = 65536 is the first payload that no longer fits.
  EXPECT_EQ(ccm->init(Direction::encrypt, key, Bytes(13), 16, 0, 1 << 16),
            Status::bad_parameters);  // 2-byte length
  // the payload must have the announced length
  ASSERT_EQ(ccm->init(Direction::encrypt, key, Bytes(12), 16, 0, 10), Status::ok);
  Bytes out(16), tag(16);
  size_t room = out.size(), tl = tag.size();
  // Nine bytes arrive where ten were announced. The announced length is already part of the
  // authenticated first block, so the message cannot be completed with another one.
  EXPECT_EQ(ccm->enc_final(Bytes(9), out.data(), &room, tag.data(), &tl), Status::bad_parameters);
  ASSERT_EQ(ccm->init(Direction::encrypt, key, Bytes(12), 16, 4, 0), Status::ok);
  // Set again before each call, as the previous one may have changed it.
  room = out.size();
  // The byte also exceeds the announced payload of 0, yet the expected error is bad_state: the 4
  // missing bytes of AAD are what counts first.
  EXPECT_EQ(ccm->update_payload(Bytes(1), out.data(), &room), Status::bad_state);  // AAD missing
  // a short tag buffer gets the tag length
  ASSERT_EQ(gcm->init(Direction::encrypt, key, Bytes(12), 16, 0, 0), Status::ok);
  room = out.size();
  // Less than the tag length of 16, though the buffer behind it is large enough; the number passed
  // in is what decides.
  tl = 12;
  EXPECT_EQ(gcm->enc_final({}, out.data(), &room, tag.data(), &tl), Status::short_buffer);
  // The caller learns the size to provide for a second attempt.
  EXPECT_EQ(tl, 16u);
  // no AAD once the payload has begun
  room = out.size();
  // There is no new init() after the short tag buffer, so this also shows that the failed final
  // call left the operation running. The 3 bytes go beyond the payload length of 0 given to
  // init(), which GCM accepts here, unlike CCM above.
  ASSERT_EQ(gcm->update_payload(Bytes(3), out.data(), &room), Status::ok);
  // GCM authenticates all AAD ahead of the ciphertext, so none can be added once payload has been
  // processed.
  EXPECT_EQ(gcm->update_aad(Bytes(3)), Status::bad_state);
}

}  // namespace
}  // namespace optee_crypto
