#!/bin/sh
# Makes the test-only certificates of the TLS tests in this folder. Every key
# here is a test key, valid for nothing but these tests; run again to renew.
set -e
cd "$(dirname "$0")"
days=36500
ca() { # name [issuer]
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Quor test $1" 2>/dev/null
  printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ext.cnf
  if [ -z "$2" ]; then
    openssl x509 -req -in "$1.csr" -signkey "$1.key" -days $days -out "$1.pem" -extfile ext.cnf 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
      -days $days -out "$1.pem" -extfile ext.cnf 2>/dev/null
  fi
  rm -f "$1.csr" ext.cnf
}
leaf() { # name issuer san
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > ext.cnf
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days $days -out "$1.pem" -extfile ext.cnf 2>/dev/null
  rm -f "$1.csr" ext.cnf
}
ca ca
ca otherca
leaf good ca "DNS:localhost,IP:127.0.0.1"
leaf dnsonly ca "DNS:localhost"
leaf wrongname ca "DNS:wrong.example"
leaf untrusted otherca "DNS:localhost,IP:127.0.0.1"
# A chain of three intermediates under its own root, and a leaf that names
# many hosts, so that the server's handshake flight is far larger than a
# small socket buffer.
ca chainroot
ca chain1 chainroot
ca chain2 chain1
ca chain3 chain2
sans="DNS:localhost,IP:127.0.0.1"
i=0
while [ $i -lt 1500 ]; do sans="$sans,DNS:host-$i.large-chain.test"; i=$((i + 1)); done
leaf bigleaf chain3 "$sans"
cat bigleaf.pem chain3.pem chain2.pem chain1.pem bigleaf.key > bigchain-identity.pem
# The good identity in other forms: one PEM text, the key as PKCS#1, the key
# encrypted (password "test").
cat good.pem good.key > good-identity.pem
openssl pkey -in good.key -traditional -out good-pkcs1.key
cat good.pem good-pkcs1.key > good-identity-pkcs1.pem
openssl pkey -in good.key -aes256 -passout pass:test -out good-encrypted.key
cat good.pem good-encrypted.key > good-identity-encrypted.pem
rm -f ca.key bigleaf.key chain1.key chain2.key chain3.key chainroot.key otherca.key ca.srl
