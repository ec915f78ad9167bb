// Production build of the page into dist/ under fixed file names, so the routes that the
// program embeds stay the same from one build to the next.
const path = require('path');
const fs = require('fs');
const webpack = require('webpack');
const HtmlWebpackPlugin = require('html-webpack-plugin');
const MiniCssExtractPlugin = require('mini-css-extract-plugin');

const publicDir = path.resolve(__dirname, 'public');

// Copies the small static files (robots.txt, manifest.json) next to the bundle.
class CopyPublicFiles {
  apply(compiler) {
    compiler.hooks.thisCompilation.tap('CopyPublicFiles', (compilation) => {
      compilation.hooks.processAssets.tap(
        { name: 'CopyPublicFiles', stage: webpack.Compilation.PROCESS_ASSETS_STAGE_ADDITIONAL },
        () => {
          for (const name of fs.readdirSync(publicDir)) {
            if (name === 'index.html') continue;
            const file = path.join(publicDir, name);
            compilation.fileDependencies.add(file);
            compilation.emitAsset(name, new webpack.sources.RawSource(fs.readFileSync(file)));
          }
        });
    });
  }
}

module.exports = {
  mode: 'production',
  entry: { main: './src/index.js' },
  output: {
    path: path.resolve(__dirname, 'dist'),
    filename: '[name].js',
    // Absolute, so a page served for any path (the service answers unknown paths with the page) finds its files.
    publicPath: '/',
    clean: true,
  },
  // Source maps would more than double what the program carries; the sources are in the repository.
  devtool: false,
  performance: { hints: false },
  module: {
    rules: [
      {
        test: /\.js$/,
        include: path.resolve(__dirname, 'src'),
        use: {
          loader: 'babel-loader',
          options: {
            presets: [['@babel/preset-env', { targets: 'defaults' }], '@babel/preset-react'],
            cacheDirectory: false,
          },
        },
      },
      { test: /\.css$/, use: [MiniCssExtractPlugin.loader, 'css-loader'] },
    ],
  },
  plugins: [
    new MiniCssExtractPlugin({ filename: '[name].css' }),
    new HtmlWebpackPlugin({ template: path.join(publicDir, 'index.html'), inject: 'body', scriptLoading: 'blocking' }),
    new CopyPublicFiles(),
  ],
};
